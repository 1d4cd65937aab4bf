// The feature class, property and SRS jobs over the in-memory server: outcomes, their signals,
// injected failures, interruption and the files the CSV export writes.

#include "kyr_gui/feature_classes/featureclass_jobs.h"
#include "kyr_gui/frame/task.h"

#include "console_recorder.h"
#include "support.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>

using KYR::ClientGUI::testing::ConsoleRecorder;

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::waitFor;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;
namespace fs = std::filesystem;

namespace {


// The fixture every server-backed test here builds for itself: a fresh in-memory server, one
// logged-in user and a pool of connections forked from that user's. Jobs work through `pool` while
// the tests prepare and check data through `alice`, so an assertion made through `alice` sees what
// a job really stored and not just what it announced.
struct Server {
    FakeServerPtr server = FakeServer::create();
    boost::shared_ptr<FakeNetwork> alice;
    NetworkPoolPtr pool;
    Server() {
        server->addUser("alice", "secret");
        alice = server->connection("alice", "secret");
        alice->connect();
        // The factory lambda captures this local copy of the shared pointer instead of `this`, so
        // it keeps the connection it forks from alive by itself and does not depend on where the
        // `Server` object lives.
        auto main = alice;
        pool.reset(new NetworkPool([main] { return main->fork(); }));
    }
    FeatureClassDetailedDescPtr definition(const std::string& name) const {
        // Builds the definition locally and stores nothing; only `create` or a job sends it on.
        // The owner is the first one the server lists, so `alice` must be connected by then.
        FeatureClassDetailedDescPtr d(new FeatureClassDetailedDesc);
        d->name = name;
        d->owner = alice->GetOwners()->front();
        return d;
    }
    FeatureClassDescPtr create(const std::string& name) const { return alice->CreateFeatureClass(*definition(name)); }
    FeatureClassDescPtr classNamed(const std::string& name) const {
        // The list is fetched anew on every call, so a class created or changed by a job since the
        // last call is seen. No match gives a null pointer, which the tests use as the check that
        // a class was not created.
        const auto classes = alice->ListFeatureClasses();
        for (const auto& c : *classes)
            if (c->getName() == name) return c;
        return {};
    }
};

// The outcome signals of one job run, seen in the GUI thread.
struct Outcome {
    // Names of the outcome signals in order of arrival. Comparing the whole vector, as in
    // {"Stopped", "Done"}, also proves that no second outcome came and that `Done` was last.
    std::vector<std::string> order;
    std::string message;
    // Stays -1 if `Done` never arrives, so a run that timed out cannot be mistaken for an expected
    // result state.
    int state = -1;
    bool done = false;
    int progressParts = -1;
    double partsRemaining = -1;
};

// Runs a job on the pool and waits for its `Done`; `interruptFirst` interrupts it before it starts.
Outcome run(AsyncConnection* job, QObject& context, bool interruptFirst = false) {
    Outcome outcome;
    // `context` is the receiver, so Qt delivers signals emitted on a pool thread through the event
    // loop of the thread `context` lives in. The lambdas therefore write `outcome` without a lock,
    // but only while that loop is being turned.
    QObject::connect(job, &AsyncConnection::Finished, &context, [&outcome](AsyncConnection*, const std::string& m) {
        outcome.order.push_back("Finished");
        outcome.message = m;
    });
    QObject::connect(job, &AsyncConnection::Stopped, &context, [&outcome](AsyncConnection*, const std::string& m) {
        outcome.order.push_back("Stopped");
        outcome.message = m;
    });
    // Only the arrival is noted here; the text of a cancellation is dropped, so `message` stays
    // empty for a canceled run.
    QObject::connect(job, &AsyncConnection::Canceled, &context,
                     [&outcome](AsyncConnection*, const std::string&) { outcome.order.push_back("Canceled"); });
    QObject::connect(job, &AsyncConnection::Done, &context, [&outcome](AsyncConnection*, AsyncConnection_ResultState s) {
        outcome.order.push_back("Done");
        outcome.state = s;
        outcome.done = true;
    });
    auto* manager = TaskManager::getInstance();
    if (interruptFirst) {
        // The run sees the interrupt at its first interruption point (here in this thread).
        auto runner = std::make_unique<AsyncConnectionRunner>(*manager, job);
        // The interrupt has to be set before `run()`, otherwise the job would get past its first
        // interruption point and do its work. The job runs synchronously in this branch, so there
        // is no task to wait for and one turn of the event loop is enough.
        runner->setInterrupt(true);
        job->run();
        QCoreApplication::processEvents();
        return outcome;
    }
    manager->RunAsyncConnection(job, QStringLiteral("job"), false, false, false, 0, [](const boost::any&) {});
    // An EXPECT and not an ASSERT, because a function returning a value cannot use the latter.
    // After a timeout the caller still gets the outcome, with `state` at -1 and whatever signals
    // had come.
    EXPECT_TRUE(waitFor([&] { return outcome.done; }));
    // Signals queued behind Done (own result signals) arrive with the next turns of the loop.
    waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }, 2000);
    QCoreApplication::processEvents();
    return outcome;
}

}  // namespace

// Each case lists the names to create, the ones that must exist and be announced afterwards, and
// the final state. One refused class does not end the run: with a1, taken, a3 the third is still
// created, yet the job ends as stopped. A null entry is passed over without counting as a failure.
TEST(FeatureClassJobsTest, CreatingClassesReportsEachOneAndPassesOnOnlyTheCreated) {
    Server s;
    s.create("taken");
    ConsoleRecorder log(31);
    struct Case {
        std::vector<std::string> names;  // "" is a null entry
        std::vector<std::string> created;
        int state;
    };
    // All cases share one server, so classes of an earlier case still exist in the later ones. A
    // new case needs names of its own, unless it wants the refusal that "taken" gives.
    const Case cases[] = {
        {{"a1", "taken", "a3"}, {"a1", "a3"}, ResultStopped},
        {{"b1", "", "b2"}, {"b1", "b2"}, ResultFinished},
        {{"taken"}, {}, ResultStopped},
        {{}, {}, ResultFinished},
    };
    for (const auto& c : cases) {
        QObject context;
        auto* job = new CreateFeatureClasses(s.pool);
        job->m_classes = makeList<FeatureClassDetailedDesc>();
        for (const auto& name : c.names)
            job->m_classes->push_back(name.empty() ? FeatureClassDetailedDescPtr() : s.definition(name));
        // Taken before `run`, so that the task infos can be read afterwards without going through
        // `job`, which the test no longer touches once the task manager has had it.
        auto results = job->m_results;
        std::vector<std::string> passedOn;
        // Tells an empty announcement from a missing one. The last two cases create nothing and
        // still expect the signal, with an empty list; `passedOn` alone would look the same in
        // both situations.
        bool signalled = false;
        QObject::connect(job, &CreateFeatureClasses::ClassesCreated, &context,
                         [&](FeatureClassDetailedDescListPtr created) {
                             signalled = true;
                             for (const auto& d : *created) passedOn.push_back(d->getName());
                         });
        // The recorder collects over all cases, so the errors of this case are the growth of the
        // list. In the third case one line from the first case is already there, and the size must
        // go from 1 to 2.
        const auto errorsBefore = log.lines(log.errors).size();
        const Outcome outcome = run(job, context);
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_TRUE(signalled);
        EXPECT_EQ(passedOn, c.created);
        for (const auto& name : c.created) EXPECT_TRUE(s.classNamed(name)) << name;
        int failed = 0;
        for (const auto& info : results->GetTaskInfos()) {
            if (!info.isSucceeded()) {
                ++failed;
                EXPECT_EQ(info.cause, "Insert failed");
                EXPECT_NE(info.item.find("taken"), std::string::npos);
            }
        }
        // Holds because each stopped case contains exactly one refused name. A case with two of
        // them would need its own expected count.
        EXPECT_EQ(failed, c.state == ResultStopped ? 1 : 0);
        const auto errors = log.lines(log.errors);
        ASSERT_EQ(errors.size() - errorsBefore, std::size_t(failed));
        if (failed) {
            // `rfind` with position 0 only matches at the start, so this is a prefix test. The
            // rest of the line comes from the server and is left open.
            EXPECT_EQ(errors.back().rfind("Error creating Feature Class. Message: ", 0), 0u) << errors.back();
        }
    }
}

TEST(FeatureClassJobsTest, JobsEndStoppedOnFailureAndCanceledWhenInterrupted) {
    Server s;
    auto cls = s.create("wells");
    ConsoleRecorder log(31);
    {
        // A missing list is a failure of the whole run.
        QObject context;
        // `m_classes` is left unset on purpose. This differs from the empty list in the test
        // above, which is valid input and ends as finished.
        auto* job = new CreateFeatureClasses(s.pool);
        const Outcome outcome = run(job, context);
        EXPECT_EQ(outcome.order, (std::vector<std::string>{"Stopped", "Done"}));
        EXPECT_EQ(log.lines(log.errors).back(), "Error creating Feature Class. Message: empty pointer");
    }
    {
        QObject context;
        auto* job = new RenameProperty(s.pool);
        job->m_featureClass = cls;
        job->m_property.reset(new ObjectPropertyDesc("depth", "", KYR::DataType::Double, 1, false, "", -1, 4242));
        job->m_newName = "Depth";
        // Must be armed before the job starts. The text "refused" has to come back in the console
        // line below, which proves that the job reports the server's message and not one of its
        // own.
        s.server->failNextWith<ex::KYRRuntimeException>("RenameProperty", "refused");
        const Outcome outcome = run(job, context);
        EXPECT_EQ(outcome.state, ResultStopped);
        EXPECT_EQ(log.lines(log.errors).back(), "Error while renaming property. Message: refused");
    }
    // An interruption before the connection is taken ends every job as canceled, without a result.
    std::vector<std::function<AsyncConnection*()>> makers = {
        [&] {
            // The only job of the list with real input: had it gone on in spite of the interrupt,
            // a class "never" would exist, which is checked after the loop.
            auto* j = new CreateFeatureClasses(s.pool);
            j->m_classes = makeList<FeatureClassDetailedDesc>();
            j->m_classes->push_back(s.definition("never"));
            return j;
        },
        [&] { return new CreateSRSAsync(s.pool); },
        [&] { return new ChangeSRSAsync(s.pool); },
        [&] { return new AppendFeatureProperty(s.pool); },
        [&] { return new ResolveSimplexPropertiesAsync(s.pool); },
    };
    // The other jobs have no input at all and would fail if they got as far as looking at it;
    // `ChangeSRSAsync` without a class, for example, ends as stopped with "Bad target class." The
    // expected {"Canceled", "Done"} therefore shows that the interrupt is noticed before the input
    // is examined.
    for (auto& make : makers) {
        QObject context;
        // The two SRS jobs have failure signals of their own besides the common outcome signals. A
        // cancellation is not a failure, so these must stay silent.
        bool failedSignal = false;
        auto* job = make();
        if (auto* srs = qobject_cast<CreateSRSAsync*>(job))
            QObject::connect(srs, &CreateSRSAsync::CreationFailed, &context, [&] { failedSignal = true; });
        if (auto* change = qobject_cast<ChangeSRSAsync*>(job))
            QObject::connect(change, &ChangeSRSAsync::ChangeSRSFailed, &context, [&] { failedSignal = true; });
        const Outcome outcome = run(job, context, true);
        EXPECT_EQ(outcome.order, (std::vector<std::string>{"Canceled", "Done"}));
        EXPECT_EQ(outcome.state, ResultCanceled);
        EXPECT_FALSE(failedSignal);
    }
    EXPECT_FALSE(s.classNamed("never"));
}

// A creation of classes that "cancel all" stops before a pool thread takes it up created none:
// each class gets its outcome, so that the report of the run comes and names them.
TEST(FeatureClassJobsTest, CreatingClassesCancelledBeforeTheJobRunsReportsEachAsInterrupted) {
    Server s;
    auto* job = new CreateFeatureClasses(s.pool);
    job->m_classes = makeList<FeatureClassDetailedDesc>();
    job->m_classes->push_back(s.definition("c1"));
    job->m_classes->push_back(s.definition("c2"));
    // Called once the list is filled and before the task starts, since the job's own run cannot be
    // relied on to prepare anything here. `m_results` is read only after this call and is expected
    // to hold one entry per class.
    job->prepareResults();
    auto results = job->m_results;
    {
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        TaskManager::getInstance()->RunAsyncConnection(job, QStringLiteral("job"), false, false, false, 0,
                                                       [](const boost::any&) {});
        // The order of the steps is what the test is about: the job is queued while the only pool
        // thread is held, then interrupted, and only then is the thread released. Released
        // earlier, the job could start and create c1 before the interrupt reached it.
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    }
    EXPECT_TRUE(results->isDone());
    const auto infos = results->GetTaskInfos();
    // An ASSERT on the count, because the loop below would pass without checking anything if the
    // list were empty.
    ASSERT_EQ(infos.size(), 2u);
    for (const auto& info : infos) EXPECT_EQ(info.cause, "Task Interrupted") << info.item;
    EXPECT_FALSE(s.classNamed("c1"));
}

TEST(FeatureClassJobsTest, AppendingPropertiesStoresAliasesOnTheCreatedPropertiesObjectFirst) {
    Server s;
    auto simple = s.create("wells");
    // The job takes the detailed description, while the connection's calls take the simple one, so
    // both are kept.
    auto detailed = s.alice->GetFeatureClassDescription(*simple);
    QObject context;
    auto* job = new AppendFeatureProperty(s.pool);
    job->m_featureClass = detailed;
    job->m_objectProperty.reset(new ObjectPropertyDesc("unit", "", KYR::DataType::Text, 1, false, "", -1, -1));
    job->m_simplexProperty.reset(new SimplexPropertyDesc);
    job->m_simplexProperty->name = "porosity";
    job->m_simplexProperty->type = KYR::DataType::Double;
    // One alias map serves both properties of the job, which is why each of the two announcements
    // is expected to carry one alias.
    job->m_aliases[-1].reset(new PropertyAlias("Alias", AccessLevel{1, "read"}, false));
    std::vector<std::string> announced;
    std::vector<std::size_t> aliasCounts;
    // `AppendFeatureProperty` has a `Finished` with two arguments of its own, next to the one of
    // `AsyncConnection` that `run` listens to. `qOverload` picks the right one; it fires once per
    // created property, the object property "unit" before the simplex property "porosity".
    QObject::connect(job, qOverload<TableAttributeDescPtr, PropertyAliasPtrMap>(&AppendFeatureProperty::Finished),
                     &context, [&](TableAttributeDescPtr p, PropertyAliasPtrMap a) {
                         announced.push_back(p->getName());
                         aliasCounts.push_back(a.size());
                     });
    const Outcome outcome = run(job, context);
    EXPECT_EQ(outcome.state, ResultFinished);
    EXPECT_EQ(announced, (std::vector<std::string>{"unit", "porosity"}));
    EXPECT_EQ(aliasCounts, (std::vector<std::size_t>{1, 1}));
    // Fetched again after the run, since `detailed` was read before the properties existed. The
    // assertions thus check what the server holds.
    auto stored = s.alice->GetFeatureClassDescription(*simple);
    EXPECT_TRUE(stored->objectProperties.contains("unit"));
    EXPECT_TRUE(stored->simplexProperties.contains("porosity"));
    // Has to be an ASSERT, as the next line reaches into this entry and its alias under the key
    // -1.
    ASSERT_TRUE(stored->simplexPropertyAliases.contains("porosity"));
    EXPECT_EQ(stored->simplexPropertyAliases["porosity"].at(-1)->getAlias(), "Alias");
    ASSERT_TRUE(stored->objectPropertyAliases.contains("unit"));
}

TEST(FeatureClassJobsTest, DeletingAndRenamingReportTheNames) {
    Server s;
    auto simple = s.create("wells");
    TableAttributeDesc depth("depth", "", KYR::DataType::Double, 1, false, "", -1, -1);
    // The returned object is the property as the server created it. The jobs below need this one,
    // because the local `depth` and `other` only describe what to create.
    auto object = s.alice->AppendObjectProperty(*simple, depth, "");
    TableAttributeDesc other("other", "", KYR::DataType::Double, 1, false, "", -1, -1);
    auto second = s.alice->AppendObjectProperty(*simple, other, "");
    {
        QObject context;
        auto* job = new RenameProperty(s.pool);
        job->m_featureClass = simple;
        job->m_property = object;
        job->m_newName = "Depth";
        QStringList names;
        // The signal gives the new name first and the old one second. The two differ only in case
        // here, so a swap of the arguments would still show.
        QObject::connect(job, &RenameProperty::PropertySuccessfullRenamed, &context,
                         [&](QString n, QString o) { names << n << o; });
        EXPECT_EQ(run(job, context).state, ResultFinished);
        EXPECT_EQ(names, (QStringList{"Depth", "depth"}));
    }
    {
        // Both set: only the object property goes.
        QObject context;
        auto* job = new DeleteProperty(s.pool);
        // No feature class is set, unlike for the renaming: the property alone tells the job what
        // to delete.
        job->m_objectProperty = second;
        job->m_simplexProperty.reset(new SimplexPropertyDesc);
        QStringList deleted;
        QObject::connect(job, &DeleteProperty::PropertySuccessfullDeleted, &context, [&](QString n) { deleted << n; });
        const Outcome outcome = run(job, context);
        EXPECT_EQ(outcome.order, (std::vector<std::string>{"Finished", "Done"}));
        EXPECT_EQ(deleted, QStringList{"other"});
        EXPECT_FALSE(s.alice->GetFeatureClassDescription(*simple)->objectProperties.contains("other"));
    }
}

TEST(FeatureClassJobsTest, SimplexPropertyNamesAreCollectedOncePerClassWithoutContainedNames) {
    // Created without a pool and never run: collecting the names works on `m_propertyLists` alone
    // and needs no connection.
    ResolveSimplexPropertiesAsync job{NetworkPoolPtr()};
    auto map = [](std::vector<std::string> names) {
        SimplexPropertyMapPtr m(new SimplexPropertyMap);
        for (const auto& n : names) {
            SimplexPropertyDescPtr p(new SimplexPropertyDesc);
            p->name = n;
            (*m)[n] = p;
        }
        return m;
    };
    job.m_propertyLists = {map({"AVERAGE", "Porosity"}), SimplexPropertyMapPtr(), map({"AGE", "porosity", "perm"})};
    // The first list gives AVERAGE and Porosity, and the null list is skipped. Of the third, AGE
    // is dropped because it is contained in AVERAGE, porosity because it matches Porosity apart
    // from case, and perm is new. The order of first appearance is kept, as is the first spelling.
    EXPECT_EQ(job.getSimplexPropertyNameList(), (QStringList{"AVERAGE", "Porosity", "perm"}));
}

// The names a key reaches, read by the job's run and by a caller that runs the read as a task of
// its own (the section designer): the same names, each class's list fetched once.
TEST(FeatureClassJobsTest, SimplexPropertyNamesOfAKeyAreReadOnceByClassByTheJobAndByItsReadAlike) {
    Server s;
    const auto cores = s.create("cores");
    const auto logs = s.create("logs");
    const auto append = [&](const FeatureClassDescPtr& cls, std::vector<const char*> names) {
        for (const char* name : names)
            s.alice->AppendSimplexProperty(*cls, TableAttributeDesc(name, "", KYR::DataType::Double, 1, false, "", -1, -1), "");
    };
    append(cores, {"AVERAGE", "Porosity"});
    append(logs, {"AGE", "porosity", "perm"});
    const Id owner = s.alice->GetOwners()->front()->getId();
    Element e;
    e.name = "node";
    e.ownerId = owner;
    // The element is linked below parent 0 and the features are then linked below this link. The
    // parent of a link is therefore given by `linkId` and not by the id of the element.
    const auto link = s.alice->CreateLinkAdjacency(0, s.alice->CreateElement(e, false)->id, LinkTargetType::Element, owner, 0);
    // Two features of `cores` and one of `logs`: three features but only two classes, so that
    // fetching per feature (3 calls) and per class (2 calls) can be told apart by the call count
    // below.
    for (const auto& [cls, name] : std::vector<std::pair<FeatureClassDescPtr, std::string>>{
             {cores, "c1"}, {cores, "c2"}, {logs, "l1"}}) {
        KYR::Geometry::ClientGeometry g;
        g.name = name;
        g.vertices = {{0, 0, 0}};
        const auto feature = s.alice->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
        s.alice->CreateLinkAdjacency(link->linkId, feature->geometryId, LinkTargetType::Feature, owner, 0);
    }
    DiVaKey key;
    // The subtree is named by the id of the link, the same id the features were attached to.
    key.subtreeRootElement = long(link->linkId);
    key.csRootElement = 0;
    key.csRootScale = -1;
    const QStringList expected{"AVERAGE", "Porosity", "perm"};

    const int before = s.server->callCount("GetSimplexPropertyList");
    // The read is called directly on a connection, without a job or a pool, and must return the
    // same list in the same order as the job run further down.
    EXPECT_EQ(ResolveSimplexPropertiesAsync::readNames(s.alice, key), expected);
    EXPECT_EQ(s.server->callCount("GetSimplexPropertyList") - before, 2) << "a class's list was fetched twice";

    QObject context;
    auto* job = new ResolveSimplexPropertiesAsync(s.pool);
    job->m_key = key;
    QStringList emitted;
    QObject::connect(job, &ResolveSimplexPropertiesAsync::PropertyNamesResolved, &context,
                     [&](const QStringList& names) { emitted = names; });
    const Outcome outcome = run(job, context);
    EXPECT_EQ(outcome.order, (std::vector<std::string>{"Finished", "Done"}));
    EXPECT_EQ(emitted, expected);

    // A key below no node: the read throws what the server refused, the run reports it.
    DiVaKey missing = key;
    // Only the root differs from the working key, so the exception can only come from the node
    // that does not exist.
    missing.subtreeRootElement = 12345;
    EXPECT_THROW(ResolveSimplexPropertiesAsync::readNames(s.alice, missing), std::exception);
}

/// A class "wells" with the simplex property "porosity" (a double per vertex).
FeatureClassDescPtr porosityClass(const Server& s) {
    auto cls = s.create("wells");
    TableAttributeDesc porosity("porosity", "", KYR::DataType::Double, 1, false, "", -1, -1);
    s.alice->AppendSimplexProperty(*cls, porosity, "");
    return cls;
}

/// Two points with a porosity each, unnamed.
KYR::Geometry::ClientGeometry twoPorosityPoints() {
    KYR::Geometry::ClientGeometry geometry;
    // Two vertices and two values, one value per vertex. The name is left to the callers because
    // it becomes part of the file name under test.
    geometry.vertices = {{0, 0, 0}, {1, 1, 1}};
    geometry.properties["porosity"] = {0.1, 0.2};
    return geometry;
}

/// The CSV export of the simplex properties of `features` at `commit` into `directory`.
GetSimplexPropertyValuesAndWriteToFile* csvExportJob(const Server& s, const QString& directory, Id commit,
                                                     std::initializer_list<const FeatureDesc*> features) {
    auto* job = new GetSimplexPropertyValuesAndWriteToFile(s.pool);
    job->m_directory = directory;
    job->m_commitKey = long(commit);
    job->m_features.reset(new boost::ptr_vector<FeatureDesc>);
    // A `boost::ptr_vector` owns and deletes its elements, so each feature is copied into it. The
    // callers keep their own objects, and the same pointer may be passed twice without a double
    // delete.
    for (const FeatureDesc* f : features) job->m_features->push_back(new FeatureDesc(*f));
    return job;
}

TEST(FeatureClassJobsTest, CsvExportWritesOneSafeFilePerFeatureAndReportsFailures) {
    Server s;
    auto cls = porosityClass(s);
    KYR::Geometry::ClientGeometry geometry = twoPorosityPoints();
    geometry.name = "../escape";
    const Id commit = s.alice->BeginCommit("first");
    auto first = s.alice->UploadNewFeature(geometry, *cls, commit, false);
    geometry.name = "second";
    auto second = s.alice->UploadNewFeature(geometry, *cls, commit, false);
    QTemporaryDir dir;
    ConsoleRecorder log(31);
    QObject context;
    // The second feature is listed twice. Both entries lead to the same path, so the later write
    // has to replace the earlier file, and one file is expected in the end.
    auto* job = csvExportJob(s, dir.path(), commit, {first.get(), second.get(), second.get()});
    // Affects only the next call, which is the one for the first feature. The others go on, and
    // the job ends as finished because at least one file was written.
    s.server->failNextWith<ex::KYRRuntimeException>("GetSimplexPropertiesAsCsv", "no values");
    const Outcome outcome = run(job, context);
    EXPECT_EQ(outcome.state, ResultFinished);
    // The first feature failed; its name would have left the folder. The second's file is whole,
    // and no temporary file stays.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path().toStdString())) files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{std::to_string(second->getGeometryId()) + "_second.csv"});
    EXPECT_EQ(log.lines(log.errors).size(), 1u);
    EXPECT_EQ(log.lines(log.errors).front(), "Error while downloading simplex properties to csv. no values");
    EXPECT_FALSE(fs::exists(dir.path().toStdString() + "/../escape.csv"));
    // The file name is the geometry id, an underscore and the feature's name with its slash
    // replaced: "../escape" becomes ".._escape", which is a plain file name and no longer a step
    // to the parent folder.
    EXPECT_EQ(SimplexPropertyCsvPath(QStringLiteral("/out"), *first),
              "/out/" + std::to_string(first->getGeometryId()) + "_.._escape.csv");

    // A folder that cannot be written is reported, never announced as written.
    QObject context2;
    auto* job2 = new GetSimplexPropertyValuesAndWriteToFile(s.pool);
    job2->m_directory = dir.path() + QStringLiteral("/missing");
    job2->m_features.reset(new boost::ptr_vector<FeatureDesc>);
    job2->m_features->push_back(new FeatureDesc(*second));
    // Every feature failed: the job failed, and says so.
    EXPECT_EQ(run(job2, context2).state, ResultStopped);
    // The recorder spans both runs: one line from the first run, then two from this one, first for
    // the feature whose file could not be opened and then for the run as a whole.
    ASSERT_EQ(log.lines(log.errors).size(), 3u);
    EXPECT_EQ(log.lines(log.errors)[1].rfind("Error while downloading simplex properties to csv. Cannot open", 0), 0u);
    EXPECT_EQ(log.lines(log.errors)[2], "Error while downloading simplex properties to csv.  Message: No file was written.");
}

// A file and a link that already carry the name of the old temporary file (the target's name and
// ".part") are left as they are; each feature's file is still written whole.
TEST(FeatureClassJobsTest, CsvExportLeavesFilesAndLinksOfATemporaryNameAlone) {
    Server s;
    auto cls = porosityClass(s);
    KYR::Geometry::ClientGeometry geometry = twoPorosityPoints();
    const Id commit = s.alice->BeginCommit("first");
    geometry.name = "planted";
    auto planted = s.alice->UploadNewFeature(geometry, *cls, commit, false);
    geometry.name = "linked";
    auto linked = s.alice->UploadNewFeature(geometry, *cls, commit, false);
    QTemporaryDir dir, elsewhere;
    const fs::path out = dir.path().toStdString();
    const fs::path victim = fs::path(elsewhere.path().toStdString()) / "victim.txt";
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the job starts.
    std::ofstream(victim) << "not yours";
    // The paths come from the function whose naming rule is checked in the test above, so the
    // planted names stay right if that rule changes.
    const fs::path plantedCsv = SimplexPropertyCsvPath(dir.path(), *planted);
    const fs::path linkedCsv = SimplexPropertyCsvPath(dir.path(), *linked);
    std::ofstream(plantedCsv.string() + ".part") << "keep";
    // The link leads to a file outside the export folder. Opening the ".part" name for writing
    // would go through the link and overwrite `victim.txt`, which is why its content is compared
    // at the end.
    fs::create_symlink(victim, linkedCsv.string() + ".part");

    ConsoleRecorder log(31);
    QObject context;
    auto* job = csvExportJob(s, dir.path(), commit, {planted.get(), linked.get()});
    EXPECT_EQ(run(job, context).state, ResultFinished);
    // `front()` on an empty list is no problem here, since GoogleTest evaluates the streamed
    // message only if the expectation fails.
    EXPECT_TRUE(log.lines(log.errors).empty()) << log.lines(log.errors).front();

    // A file that cannot be opened reads as an empty string, so a missing CSV file shows up as a
    // mismatch with the server's text.
    const auto read = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(plantedCsv), *s.alice->GetSimplexPropertiesAsCsv(*planted, commit));
    EXPECT_EQ(read(linkedCsv), *s.alice->GetSimplexPropertiesAsCsv(*linked, commit));
    EXPECT_FALSE(fs::is_symlink(linkedCsv));
    EXPECT_EQ(read(plantedCsv.string() + ".part"), "keep");
    EXPECT_TRUE(fs::is_symlink(linkedCsv.string() + ".part"));
    EXPECT_EQ(read(victim), "not yours");
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(out)) files.insert(entry.path().filename());
    // Exactly the two planted names and the two CSV files: any other temporary file left behind
    // would make the sets differ. A set is used because a directory iterator gives no particular
    // order.
    EXPECT_EQ(files, (std::set<std::string>{plantedCsv.filename(), plantedCsv.filename().string() + ".part", linkedCsv.filename(),
                                            linkedCsv.filename().string() + ".part"}));
}

TEST(FeatureClassJobsTest, SrsRegistrationHandsTheInputBackOnRefusal) {
    Server s;
    ConsoleRecorder log(31);
    struct Case {
        std::string label;
        bool nullSrs;
        int state;
        std::string failure;  // empty: success
    };
    // The cases build on each other and must stay in this order: the second is refused only
    // because the first has already registered the same label. The third fails on its null
    // pointer, whatever the label.
    const Case cases[] = {
        {"Local grid", false, ResultFinished, ""},
        {"Local grid", false, ResultStopped, "SRS Local grid exists already."},
        {"Other", true, ResultStopped, "Bad pointer."},
    };
    for (const auto& c : cases) {
        QObject context;
        auto* job = new CreateSRSAsync(s.pool);
        job->m_srs = c.nullSrs ? KYR::Geometry::SRSPtr() : KYR::Geometry::SRS::FromPROJ4("+proj=utm +zone=32");
        job->m_label = c.label;
        job->m_codeType = "LOCAL";
        job->m_codeValue = "1";
        std::vector<std::string> back;
        QObject::connect(job, &CreateSRSAsync::CreationFailed, &context,
                         [&](KYR::Geometry::SRSPtr srs, std::string l, std::string t, std::string v, std::string m) {
                             // The signal hands back all four inputs and the message, so that a
                             // caller can offer them for correction. They are flattened to five
                             // strings for one comparison, with "" standing for a null reference
                             // system.
                             back = {srs ? srs->getDescription() : "", l, t, v, m};
                         });
        const Outcome outcome = run(job, context);
        EXPECT_EQ(outcome.state, c.state);
        if (c.failure.empty()) {
            EXPECT_TRUE(back.empty());
        } else {
            EXPECT_EQ(back, (std::vector<std::string>{c.nullSrs ? "" : "+proj=utm +zone=32", c.label, "LOCAL", "1",
                                                      c.failure}));
            EXPECT_EQ(log.lines(log.errors).back(), "Error while creating SRS. Message: " + c.failure);
        }
    }
    const auto named = s.alice->ListAllSRS()->getByName("Local grid");
    // Exactly one entry, so the refused second registration left nothing behind.
    ASSERT_EQ(named->size(), 1u);
    auto stored = named->front();
    EXPECT_EQ(stored->proj4, "+proj=utm +zone=32");
}

// The reference system job may be the first to name the pointer type to Qt (a reference system
// created before any other job): both its names then stand for the declared type, so that a later
// registration of the same names (the class jobs') agrees and queued values convert.
TEST(FeatureClassJobsTest, TheSrsJobNamesTheDeclaredSrsTypeWhenItRegistersFirst) {
    Server s;
    { CreateSRSAsync job(s.pool); }
    // Qt's type registration lasts for the whole process, so the situation described above arises
    // only if no earlier test has registered the type, for instance when this test runs alone.
    // `QMetaType::type` gives 0 for an unknown name, which would differ from this id.
    const int declared = qMetaTypeId<KYR::Geometry::SRSPtr>();
    EXPECT_EQ(QMetaType::type("Geometry::SRSPtr"), declared);
    EXPECT_EQ(QMetaType::type("KYR::Geometry::SRSPtr"), declared);
}

TEST(FeatureClassJobsTest, ChangingTheSrsEndsWithOneOutcomeAlsoOnAMissingClass) {
    Server s;
    auto cls = s.create("wells");
    KYR::Geometry::SRSItemDesc item;
    item.name = "WGS 84";
    item.codeType = "EPSG";
    item.codeValue = "4326";
    item.wkt = "GEOGCS[\"WGS 84\"]";
    // The stored item returned by the server carries the id; the local `item` has none to refer
    // to.
    auto stored = s.alice->InsertSRS(item);
    ConsoleRecorder log(31);
    {
        QObject context;
        auto* job = new ChangeSRSAsync(s.pool);
        job->m_srs.reset(new KYR::Geometry::KYRSRSRef(stored->getRef()));
        job->m_featureClass = cls;
        const Outcome outcome = run(job, context);
        EXPECT_EQ(outcome.order, (std::vector<std::string>{"Finished", "Done"}));
        EXPECT_EQ(outcome.message, "SRS changed.");
        // The class is listed anew instead of asking `cls`, which was read before the change.
        EXPECT_EQ(s.classNamed("wells")->getSrsRef().id, stored->id);
    }
    {
        QObject context;
        auto* job = new ChangeSRSAsync(s.pool);
        // The reference system is valid and only the class is missing, so the failure can be put
        // down to the class alone.
        job->m_srs.reset(new KYR::Geometry::KYRSRSRef(stored->getRef()));
        std::string failure;
        QObject::connect(job, &ChangeSRSAsync::ChangeSRSFailed, &context, [&](std::string m) { failure = m; });
        const Outcome outcome = run(job, context);
        EXPECT_EQ(outcome.order, (std::vector<std::string>{"Stopped", "Done"}));
        EXPECT_EQ(failure, "Error while changing SRS. Message: Bad target class.");
        // The signal and the console carry the same full text, prefix included. Together with the
        // single "Stopped" this shows that the failure is reported as one outcome.
        EXPECT_EQ(log.lines(log.errors).back(), failure);
    }
}
