// A feature table with its row filter, over the server connection of kyr3_api against the
// stand-in: the filter shows the rows whose stored value matches; a value edited and saved, the
// filter run again and the table reloaded, the rows shown and every value in them are those the
// server holds.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/tables/constrained_property_column.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/tables/filters.h"
#include "kyr_gui/tables/table_manipulator.h"

#include "conformance.h"
#include "console_recorder.h"
#include "support.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFont>
#include <QSignalSpy>
#include <QSortFilterProxyModel>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::DataType;
using KYR::ClientGUI::testing::waitFor;

// One feature of the test data. An empty optional means that no value is uploaded for that
// attribute, which is how the test gets cells without a value: w2 has no thickness and w4 no note.
struct Stored {
    const char* name;
    std::optional<std::string> note;
    std::optional<double> thick;
};

// What the table shows of a stored value: its text, or "(NULL)" when there is none.
QString shown(const TableAttributeValPtr& value) {
    // A null pointer and a stored null give the same text, so a record that lacks the attribute
    // compares equal to one that holds an explicit null. A type other than Double is read as a
    // string, which fits the Text attribute used here.
    if (!value || value->isNullValue()) return QStringLiteral("(NULL)");
    if (value->getDesc()->getType() == DataType::Double) return QString::number(value->getAs<double>());
    return QString::fromStdString(value->getAs<std::string>());
}

// The table's side of the comparison. Doubles go through the same QString::number as stored
// values, so both sides round alike. The "(NULL)" text is not made here: the model itself has to
// deliver it for an empty cell.
QString shown(const QVariant& cell) {
    if (cell.type() == QVariant::Double) return QString::number(cell.toDouble());
    return cell.toString();
}

// The stages build on one another and share the widget, the features and the server's state, so
// moving or changing one shifts what later ones expect. After the first save the notes are w1
// "dry", w2 "deep 'three'", w3 "deep\two" and none for w4, and w3 has no thickness.
TEST(AttributeTableFilterOverGrpcTest, FilteredRowsAndTheirValuesFollowTheServerAfterASavedEdit) {
    KYR::ClientGUI::testing::PrompterScope prompter;
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc definition;
    definition.name = "table_filter";
    definition.owner = admin->GetOwners()->front();
    for (auto [name, type] : {std::pair{"note", DataType::Text}, {"thick", DataType::Double}}) {
        auto p = boost::make_shared<ObjectPropertyDesc>();
        p->name = name;
        p->type = type;
        definition.objectProperties[name] = p;
    }
    const auto stored = admin->CreateFeatureClass(definition);
    ASSERT_TRUE(stored);
    // The notes carry a double quote and a backslash on purpose: both have to come through upload,
    // filter and reload unchanged.
    const Stored rows[] = {{"w1", "deep \"one\"", 1.5}, {"w2", "shallow", std::nullopt}, {"w3", "deep\\two", 2.0}, {"w4", std::nullopt, 3.0}};
    const Id commit = admin->BeginCommit("wells");
    // The values below are built on the property descriptions the server returns, so the class is
    // read back before the first value is made.
    const auto detailed = admin->GetFeatureClassDescription(*stored);
    std::map<std::string, Id> ids;
    ObjectPropertyValues initial;
    for (const Stored& row : rows) {
        KYR::Geometry::ClientGeometry geometry;
        geometry.name = row.name;
        geometry.vertices = {{1, 2, 3}, {4, 5, 6}};
        const Id id = admin->UploadNewFeature(geometry, *stored, commit, false)->getGeometryId();
        ids[row.name] = id;
        // An absent value adds no entry at all, so the uploaded record of w4 has only "thick".
        if (row.note)
            initial[id]["note"] = boost::make_shared<TableAttributeVal>(detailed->getObjectProperties().at("note"), boost::any(*row.note));
        if (row.thick)
            initial[id]["thick"] = boost::make_shared<TableAttributeVal>(detailed->getObjectProperties().at("thick"), boost::any(*row.thick));
    }
    admin->UpdateObjectPropertyValues(*stored, initial);

    auto* catalog = Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->setThreadConnection(admin);
    FeatureClassManipulatorWidget widget;
    widget.setFeatureClassData(loadFeatureTable(admin, *stored, detailed));
    widget.getFeatureClassModel()->setReadOnly(false);

    // Looks up the filter state and the column on each call, so it also works after a reload.
    // indexOf gives -1 for an unknown column. A failing ASSERT leaves only this lambda, and the
    // test goes on after the call.
    const auto filterByNote = [&](const QString& pattern) {
        auto& filter = widget.getFilterState()->attributeFilter;
        const int column = filter.columns().indexOf(QStringLiteral("note"));
        ASSERT_GE(column, 1);
        filter.set(pattern, column);
        widget.reapplyFilter();
    };
    // The table's rows and values against a fresh read of the server, under the same pattern.
    const auto agreeWithServer = [&](const QString& pattern) {
        // The comparison reads through a forked connection, which may come back unconnected.
        auto server = admin->fork();
        if (!server->isConnected()) server->connect();
        const auto values = server->GetObjectPropertyValuesOfFeatureClass(*stored);
        ASSERT_TRUE(values);
        // The converted expression is anchored, so "deep*" has to match from the start of the
        // note: "deep\two" fits, "shallow" does not.
        const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern));
        std::set<Id> expected;
        for (const auto& [id, record] : *values) {
            const auto note = record.find("note");
            // A feature without a note entry is not expected under any pattern, while a stored
            // null would be matched by its text "(NULL)".
            if (note != record.end() && match.match(shown(note->second)).hasMatch()) expected.insert(id);
        }
        auto* model = widget.getFeatureClassModel();
        auto* proxy = widget.getProxy();
        std::set<Id> listed;
        for (int row = 0; row < proxy->rowCount(); ++row) {
            // The proxy's row numbers count only the rows shown, in the view's order. The model
            // needs its own row, so the index is mapped before it is used.
            const QModelIndex source = proxy->mapToSource(proxy->index(row, 0));
            const Id id = model->GetDesc(source)->getGeometryId();
            listed.insert(id);
            // at() throws when the table lists a feature the server does not return, which fails
            // the test as well.
            const auto& record = values->at(id);
            for (const char* column : {"note", "thick"}) {
                SCOPED_TRACE(column);
                const auto value = record.find(column);
                const QVariant cell = model->index(source.row(), model->GetColumnNumber(column)).data();
                EXPECT_EQ(shown(cell), shown(value == record.end() ? TableAttributeValPtr() : value->second));
            }
        }
        // The loop checks only rows that are shown. Comparing the sets also finds a row that the
        // filter wrongly dropped.
        EXPECT_EQ(listed, expected);
    };

    filterByNote(QStringLiteral("deep*"));
    agreeWithServer(QStringLiteral("deep*"));
    // w1 and w3 match. The fixed count matters because the comparison above would also pass if
    // both sides were empty.
    EXPECT_EQ(widget.getProxy()->rowCount(), 2);

    // w1's note no longer matches, w2's now does; w3's thickness is emptied
    auto* model = widget.getFeatureClassModel();
    // Captures the variable `model` by reference, so once that is set to a reloaded table's model
    // the lookup follows it. It searches the model and not the proxy, so it finds rows the filter
    // hides; -1 means the feature has no row.
    const auto rowOf = [&](Id id) {
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->GetDesc(model->index(r, 0))->getGeometryId() == id) return r;
        return -1;
    };
    // w2 is hidden by the filter at this point, yet it can be edited because the rows are
    // addressed in the model.
    ASSERT_TRUE(model->setData(model->index(rowOf(ids["w1"]), model->GetColumnNumber("note")), QStringLiteral("dry")));
    ASSERT_TRUE(model->setData(model->index(rowOf(ids["w2"]), model->GetColumnNumber("note")), QStringLiteral("deep 'three'")));
    ASSERT_TRUE(model->setData(model->index(rowOf(ids["w3"]), model->GetColumnNumber("thick")), QString()));
    // A spy counts only what is emitted after its construction, so both exist before the save
    // starts.
    QSignalSpy succeeded(model, &TableModel::AsyncTaskSucceded);
    QSignalSpy failed(model, &TableModel::AsyncTaskFailed);
    model->ApplyChanges();
    // Waiting for either signal ends the wait at once when the save fails; the next line then
    // tells which one came.
    ASSERT_TRUE(waitFor([&] { return succeeded.count() + failed.count() == 1; }));
    ASSERT_EQ(succeeded.count(), 1);
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    widget.reapplyFilter();
    agreeWithServer(QStringLiteral("deep*"));

    // reloaded from the server, with the filter set again on the new table
    QSignalSpy refreshed(&widget, &FeatureClassManipulatorWidget::refreshed);
    widget.refreshFeatureClassData();
    ASSERT_TRUE(waitFor([&] { return refreshed.count() == 1; }));
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    QCoreApplication::processEvents();
    filterByNote(QStringLiteral("deep*"));
    agreeWithServer(QStringLiteral("deep*"));
    // No note holds a double quote any more, since w1's became "dry" and w2's new one has single
    // quotes. The table is therefore expected to be empty.
    filterByNote(QStringLiteral("*\"*"));
    agreeWithServer(QStringLiteral("*\"*"));

    // A bulk edit of the rows the filter shows, sorted by name in the view, reaches those
    // features and no other.
    filterByNote(QStringLiteral("deep*"));
    ASSERT_EQ(widget.getProxy()->rowCount(), 2);
    // Selects through the view, so only the rows the filter shows, w2 and w3, are part of the
    // edit.
    widget.tableView->selectAll();
    // The answer is queued before the action is triggered, because the dialog is answered while
    // trigger() runs. Returning 0, the value of QDialog::Rejected, covers a dialog without the
    // expected controls.
    prompter->dialogAnswers.push_back([](QDialog& dialog) {
        auto* check = dialog.findChild<QCheckBox*>(QStringLiteral("thick"));
        if (!check) return 0;
        check->setChecked(true);
        const auto spins = dialog.findChildren<QDoubleSpinBox*>();
        // "thick" is the only Double attribute of the class, so exactly one spin box is expected.
        if (spins.size() != 1) return 0;
        spins.front()->setValue(4.25);
        dialog.accept();
        return int(QDialog::Accepted);
    });
    widget.actChangeAttributes->trigger();
    ASSERT_EQ(prompter->dialogs, 1);
    {
        auto* bulk = widget.getFeatureClassModel();
        QSignalSpy done(bulk, &TableModel::AsyncTaskSucceded);
        bulk->ApplyChanges();
        ASSERT_TRUE(waitFor([&] { return done.count() == 1; }));
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    }
    widget.reapplyFilter();
    agreeWithServer(QStringLiteral("deep*"));
    {
        const auto values = admin->GetObjectPropertyValuesOfFeatureClass(*stored);
        std::map<std::string, QString> thick;
        for (const auto& [name, id] : ids) {
            const auto& record = values->at(id);
            thick[name] = shown(record.count("thick") ? record.at("thick") : TableAttributeValPtr());
        }
        // Looks at all four features, including those the filter hid: w1 and w4 keep 1.5 and 3,
        // while w2 and w3, both without a thickness before, get 4.25.
        EXPECT_EQ(thick, (std::map<std::string, QString>{{"w1", "1.5"}, {"w2", "4.25"}, {"w3", "4.25"}, {"w4", "3"}}));
    }

    // A lock taken meanwhile shows after a reload, and the lock filter hides the locked row.
    const auto lock = admin->LockGeometry({ids["w2"]}, "held");
    ASSERT_TRUE(lock);
    QSignalSpy reloaded(&widget, &FeatureClassManipulatorWidget::refreshed);
    widget.refreshFeatureClassData();
    ASSERT_TRUE(waitFor([&] { return reloaded.count() == 1; }));
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    QCoreApplication::processEvents();
    {
        // The model is fetched again after each reload, and rowOf reads the new pointer.
        model = widget.getFeatureClassModel();
        auto* locked = model;
        std::map<std::string, QString> states;
        for (const auto& [name, id] : ids)
            states[name] = locked->index(rowOf(id), locked->GetColumnNumber("Lock")).data().toString();
        EXPECT_EQ(states, (std::map<std::string, QString>{{"w1", "free"}, {"w2", "locked"}, {"w3", "free"}, {"w4", "free"}}));
        for (auto& item : widget.getFilterState()->lockList) item.isEnabled = item.value != QStringLiteral("locked");
        widget.reapplyFilter();
        std::set<Id> listed;
        for (int row = 0; row < widget.getProxy()->rowCount(); ++row)
            listed.insert(locked->GetDesc(widget.getProxy()->mapToSource(widget.getProxy()->index(row, 0)))->getGeometryId());
        // w1 and w4 do not match "deep*" but are listed, so the note pattern set before the reload
        // no longer applies here.
        EXPECT_EQ(listed, (std::set<Id>{ids["w1"], ids["w3"], ids["w4"]}));
        for (auto& item : widget.getFilterState()->lockList) item.isEnabled = true;
        widget.reapplyFilter();
    }
    admin->UnlockByKey(lock->lockKey);

    // A save the server refuses for one row: the rows written before it show as saved, the refused
    // row and those after it keep their edits, and the log names the refused row.
    model = widget.getFeatureClassModel();
    // The rows are expected to be saved in the model's order, so the refused one has to lie
    // between the other two. The asserts below check this.
    const int first = rowOf(ids["w1"]), gone = rowOf(ids["w3"]), after = rowOf(ids["w4"]);
    ASSERT_LT(first, gone);
    ASSERT_LT(gone, after);
    ASSERT_TRUE(model->setData(model->index(first, model->GetColumnNumber("note")), QStringLiteral("wet")));
    ASSERT_TRUE(model->setData(model->index(gone, model->GetColumnNumber("note")), QStringLiteral("lost")));
    ASSERT_TRUE(model->setData(model->index(after, model->GetColumnNumber("note")), QStringLiteral("kept")));
    // Deletes w3 on the server only. Its row stays in the table with its pending edit, and that
    // makes the server refuse it.
    admin->DeleteFeature(*model->GetDesc(model->index(gone, 0)), true);
    KYR::ClientGUI::testing::ConsoleRecorder log;
    QSignalSpy succeededAgain(model, &TableModel::AsyncTaskSucceded);
    QSignalSpy failedAgain(model, &TableModel::AsyncTaskFailed);
    model->ApplyChanges();
    ASSERT_TRUE(waitFor([&] { return succeededAgain.count() + failedAgain.count() == 1; }));
    EXPECT_EQ(failedAgain.count(), 1);
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->getRecord(first)->isModified());
    EXPECT_TRUE(model->getRecord(gone)->isModified());
    EXPECT_TRUE(model->getRecord(after)->isModified());
    // An italic font marks a cell whose edit is not saved yet.
    EXPECT_TRUE(model->index(after, model->GetColumnNumber("note")).data(Qt::FontRole).value<QFont>().italic());
    EXPECT_TRUE(log.has(log.errors, "geometry id = " + std::to_string(ids["w3"]))) << ::testing::PrintToString(log.lines(log.errors));
    const auto values = admin->GetObjectPropertyValuesOfFeatureClass(*stored);
    // The failed save is not rolled back: w1's new note is on the server, although the save as a
    // whole reported failure.
    EXPECT_EQ(shown(values->at(ids["w1"]).at("note")), QStringLiteral("wet"));
    EXPECT_EQ(values->count(ids["w3"]), 0u);
    // w4 has never had a note, so the record may lack the key and is asked before at().
    EXPECT_NE(shown(values->at(ids["w4"]).count("note") ? values->at(ids["w4"]).at("note") : TableAttributeValPtr()),
              QStringLiteral("kept"));
    catalog->dropConnections();
}

// A constrained value chosen in the table is saved as the key of the chosen row of the constraint
// table: the table filtered by the key shows the features that hold it, with the row's fields.
TEST(AttributeTableFilterOverGrpcTest, AChosenConstrainedValueIsSavedAsItsKeyAndFilteredBy) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc definition;
    definition.name = "table_rocks";
    definition.owner = admin->GetOwners()->front();
    const auto stored = admin->CreateFeatureClass(definition);
    ASSERT_TRUE(stored);
    ConstrainedObjectPropertyDesc lithology;
    lithology.name = "lithology";
    lithology.sourceTable = "geo.lithology";  // rows 1 sand yellow, 2 clay brown
    lithology.sourceColumns = {"name", "colour"};
    // The property has to be appended before the class description is read below, otherwise the
    // lookup of "lithology" there would throw.
    ASSERT_TRUE(admin->AppendConstrainedObjectProperty(*stored, lithology, ""));
    const Id commit = admin->BeginCommit("rocks");
    const auto detailed = admin->GetFeatureClassDescription(*stored);
    std::map<std::string, Id> ids;
    ObjectPropertyValues initial;
    for (const char* name : {"r1", "r2", "r3"}) {
        KYR::Geometry::ClientGeometry geometry;
        geometry.name = name;
        geometry.vertices = {{1, 2, 3}, {4, 5, 6}};
        ids[name] = admin->UploadNewFeature(geometry, *stored, commit, false)->getGeometryId();
        // The stored value is the key of the constraint row as text, so all three features start
        // as "1", sand.
        initial[ids[name]]["lithology"] =
            boost::make_shared<TableAttributeVal>(detailed->getObjectProperties().at("lithology"), boost::any(std::string("1")));
    }
    admin->UpdateObjectPropertyValues(*stored, initial);

    auto* catalog = Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->setThreadConnection(admin);
    FeatureClassManipulatorWidget widget;
    widget.setFeatureClassData(loadFeatureTable(admin, *stored, detailed));
    auto* model = widget.getFeatureClassModel();
    model->setReadOnly(false);
    const auto rowOf = [&](Id id) {
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->GetDesc(model->index(r, 0))->getGeometryId() == id) return r;
        return -1;
    };
    // "name" is a source column of the constraint table, shown as a virtual column. The cast gives
    // null if the column found is of another kind.
    auto column = boost::dynamic_pointer_cast<ConstrainedPropertyColumn>(model->GetVirtualColumn(model->GetColumnNumber("name")));
    ASSERT_TRUE(column);
    ConstrainedTableAttributeValPtr clay;
    // Entries can be null. ToString(0) gives the first source column, "name".
    for (const auto& entry : *column->constrainedValues)
        if (entry && entry->ToString(0) == "clay") clay = entry;
    ASSERT_TRUE(clay);
    column->SetConstrainedValue(rowOf(ids["r2"]), clay);
    // The cell shows the chosen row's field before anything is saved.
    EXPECT_EQ(model->index(rowOf(ids["r2"]), model->GetColumnNumber("name")).data().toString(), QStringLiteral("clay"));
    QSignalSpy done(model, &TableModel::AsyncTaskSucceded);
    model->ApplyChanges();
    ASSERT_TRUE(waitFor([&] { return done.count() == 1; }));
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));

    const auto values = admin->GetObjectPropertyValuesOfFeatureClass(*stored);
    std::map<std::string, std::string> keys;
    for (const auto& [name, id] : ids) keys[name] = values->at(id).at("lithology")->getAs<std::string>();
    EXPECT_EQ(keys, (std::map<std::string, std::string>{{"r1", "1"}, {"r2", "2"}, {"r3", "1"}}));

    QSignalSpy refreshed(&widget, &FeatureClassManipulatorWidget::refreshed);
    widget.refreshFeatureClassData();
    ASSERT_TRUE(waitFor([&] { return refreshed.count() == 1; }));
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    QCoreApplication::processEvents();
    model = widget.getFeatureClassModel();
    auto& filter = widget.getFilterState()->attributeFilter;
    // The filter works on the stored key and not on the text shown: "2" finds r2, which displays
    // "clay".
    filter.set(QStringLiteral("2"), filter.columns().indexOf(QStringLiteral("lithology")));
    widget.reapplyFilter();
    auto* proxy = widget.getProxy();
    ASSERT_EQ(proxy->rowCount(), 1);
    const QModelIndex shownRow = proxy->mapToSource(proxy->index(0, 0));
    EXPECT_EQ(model->GetDesc(shownRow)->getGeometryId(), ids["r2"]);
    EXPECT_EQ(model->index(shownRow.row(), model->GetColumnNumber("name")).data().toString(), QStringLiteral("clay"));
    // The colour was never set by itself; it follows from key 2, as the name does.
    EXPECT_EQ(model->index(shownRow.row(), model->GetColumnNumber("colour")).data().toString(), QStringLiteral("brown"));
    catalog->dropConnections();
}

}  // namespace
