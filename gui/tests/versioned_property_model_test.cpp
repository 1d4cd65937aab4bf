// The value history table: its cells for each data type (dates, colours, NULLs), the names it
// looks up, its headers, and the "Restore Value" request of its view.

#include "kyr_gui/frame/display.h"
#include "kyr_gui/tables/versioned_property_model.h"

#include "kyr_api-3/fake_network.h"
#include "screenshot_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>

#include <boost/make_shared.hpp>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::DataType;
using KYR::Id;

// Builds value history records in memory and reads them back through the model by cell, role and
// header, then through the view of the history widget. The records come from one builder whose
// default ids match the name maps that the Filled fixture loads, so names resolve unless a test
// passes other ids or empties the maps. The model tests call the model directly, while the widget
// test shows a window, answers its context menu from a timer and saves a picture of the table.
VersionedObjectPropertyValue version(Id versionId, DataType type, boost::any value, Id geometry = 11,
                                     Id property = 21, Id user = 31) {
    VersionedObjectPropertyValue v;
    v.versionId = versionId;
    v.geometryId = geometry;
    v.objectPropertyId = property;
    v.userId = user;
    v.timestamp = "2024-05-06 07:08:09.010";
    // The data type travels in the attribute description, not in the value, so an empty boost::any
    // still has a type; that is how the tests below make a NULL date or a NULL colour.
    auto desc = boost::make_shared<TableAttributeDesc>("prop", "", type, 1, false, "", -1, property);
    v.value = boost::make_shared<TableAttributeVal>(desc, std::move(value));
    return v;
}

// A model already loaded with the given records and one name per map.
struct Filled {
    VersionedObjectPropertyModel model;
    explicit Filled(std::vector<VersionedObjectPropertyValue> values) {
        // The maps go in as users, properties, features, while the columns run feature, property,
        // user. The three keys differ (31, 21, 11), so a map used for the wrong column gives "<Not
        // found>" instead of a plausible name.
        model.setValues(std::move(values), {{31, "alice"}}, {{21, "porosity"}}, {{11, "Well A"}});
    }
    QVariant cell(int row, int column, int role = Qt::DisplayRole) const {
        return model.data(model.index(row, column), role);
    }
};

TEST(VersionedObjectPropertyModelTest, RowsShowIdNamesTimestampAndValue) {
    // The second record carries ids 12, 22 and 32, which are in none of the maps, so its three
    // name columns must fall back to the placeholder.
    Filled f({version(7, DataType::Double, 2.5), version(8, DataType::Text, std::string("sand"), 12, 22, 32)});
    EXPECT_EQ(f.model.rowCount(), 2);
    EXPECT_EQ(f.model.columnCount(), 6);
    EXPECT_EQ(f.cell(0, 0).toLongLong(), 7);
    EXPECT_EQ(f.cell(0, 1).toString(), "Well A");
    EXPECT_EQ(f.cell(0, 2).toString(), "porosity");
    EXPECT_EQ(f.cell(0, 3).toString(), "alice");
    EXPECT_EQ(f.cell(0, 4).toString(), "2024-05-06 07:08:09.010");
    EXPECT_EQ(f.cell(0, 5).toString(), "2.5");
    // Ids without a name in their map.
    for (int column : {1, 2, 3}) EXPECT_EQ(f.cell(1, column).toString(), "<Not found>") << column;
    EXPECT_EQ(f.cell(1, 5).toString(), "sand");
    // Outside the model, and roles the model does not serve.
    EXPECT_FALSE(f.cell(2, 0).isValid());
    // Columns run from 0 to 5, so 6 is the first one outside.
    EXPECT_FALSE(f.cell(0, 6).isValid());
    EXPECT_FALSE(f.cell(0, 5, Qt::BackgroundRole).isValid());
    EXPECT_FALSE(f.cell(0, 1, Qt::EditRole).isValid());
    EXPECT_EQ(f.model.flags(f.model.index(0, 5)) & Qt::ItemIsEditable, Qt::NoItemFlags);
}

TEST(VersionedObjectPropertyModelTest, ValueColumnByDataType) {
    // Milliseconds since the epoch: 1714979289010 is 2024-05-06 07:08:09.010 in UTC. The odd 10 ms
    // shows whether the milliseconds survive.
    const qint64 may2024 = 1714979289010;
    struct Case {
        const char* what;
        DataType type;
        // A boost::any gives its content back only as the exact type stored, so the cases spell
        // their types out: std::int64_t{0} rather than 0, 0.25f rather than 0.25.
        boost::any value;
        // Expected dates are computed with Qt in local time rather than written out, so the cases
        // hold in any time zone. A NULL date reads "(NULL)", but a NULL text is just empty.
        QString shown;
    } cases[] = {
        {"epoch", DataType::Date, std::int64_t{0}, QDateTime::fromMSecsSinceEpoch(0).toString(Qt::ISODateWithMs)},
        {"date", DataType::Date, std::int64_t{may2024},
         QDateTime::fromMSecsSinceEpoch(may2024).toString(Qt::ISODateWithMs)},
        {"null date", DataType::Date, boost::any(), "(NULL)"},
        {"null text", DataType::Text, boost::any(), ""},
        {"integer", DataType::Int64, std::int64_t{-42}, "-42"},
        {"boolean", DataType::Bool, true, "true"},
        {"float", DataType::Float, 0.25f, "0.25"},
    };
    for (const auto& c : cases) {
        Filled f({version(1, c.type, c.value)});
        QVariant shown;
        // The variable is declared outside the macro because the assertion wraps its statement in
        // a block of its own. A throw ends the whole test, so later cases do not run.
        ASSERT_NO_THROW(shown = f.cell(0, 5)) << c.what;
        EXPECT_EQ(shown.toString(), c.shown) << c.what;
    }
    // ISO form with milliseconds, in local time without a zone suffix.
    Filled epoch({version(1, DataType::Date, std::int64_t{0})});
    // The table above would accept whatever Qt's format yields, so the form itself is checked
    // here. The zone moves the clock time of the epoch but not its milliseconds, hence only the
    // ending is compared; a UTC time would end in "Z".
    const QString text = epoch.cell(0, 5).toString();
    EXPECT_TRUE(text.endsWith(".000")) << text.toStdString();
    EXPECT_FALSE(text.contains('Z')) << text.toStdString();
}

TEST(VersionedObjectPropertyModelTest, ColourValuesPaintTheCellWithReadableText) {
    // One dark and one light colour, so that both text colours are needed: white on (10, 20, 40),
    // black on (250, 240, 200).
    Filled f({version(1, DataType::Color, QColor2ColorRGBA(QColor(10, 20, 40))),
              version(2, DataType::Color, QColor2ColorRGBA(QColor(250, 240, 200))),
              version(3, DataType::Color, boost::any())});
    // Comparing rgba() looks at the 8-bit channels alone, whereas QColor equality also compares
    // the colour spec.
    EXPECT_EQ(f.cell(0, 5, Qt::BackgroundRole).value<QColor>().rgba(), QColor(10, 20, 40).rgba());
    EXPECT_EQ(f.cell(0, 5, Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(f.cell(1, 5, Qt::BackgroundRole).value<QColor>().rgba(), QColor(250, 240, 200).rgba());
    EXPECT_EQ(f.cell(1, 5, Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    // Only the value column is painted, and a NULL colour not at all.
    EXPECT_FALSE(f.cell(0, 4, Qt::BackgroundRole).isValid());
    EXPECT_FALSE(f.cell(0, 0, Qt::ForegroundRole).isValid());
    EXPECT_FALSE(f.cell(2, 5, Qt::BackgroundRole).isValid());
    // Asking for the text of a NULL colour must not throw; what it reads is left open.
    EXPECT_NO_THROW(f.cell(2, 5));
}

TEST(VersionedObjectPropertyModelTest, HeadersOnlyHorizontally) {
    VersionedObjectPropertyModel model;
    // This order is what the bare column numbers in the other tests rely on, such as 5 for the
    // value.
    const QStringList expected{"id", "feature", "object property", "user", "timestamp", "value"};
    for (int section = 0; section < 6; ++section) {
        EXPECT_EQ(model.headerData(section, Qt::Horizontal).toString(), expected[section]);
        EXPECT_FALSE(model.headerData(section, Qt::Vertical).isValid());
        EXPECT_FALSE(model.headerData(section, Qt::Horizontal, Qt::ToolTipRole).isValid());
    }
    EXPECT_FALSE(model.headerData(6, Qt::Horizontal).isValid());
}

TEST(VersionedObjectPropertyModelTest, SetValuesResetsAndValueAtCopiesTheRecord) {
    Filled f({version(1, DataType::Double, 1.0)});
    // The spy is attached after the fixture has filled the model, so it counts only the reset of
    // the second setValues call.
    QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
    f.model.setValues({version(5, DataType::Double, 3.0), version(6, DataType::Double, 4.0)}, {}, {}, {});
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(f.model.rowCount(), 2);
    // Only the row picks the record; column 3 is arbitrary.
    auto second = f.model.valueAt(f.model.index(1, 3));
    // Must stop the test on failure, since the optional is dereferenced next.
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->versionId, 6);
    EXPECT_EQ(second->value->getAs<double>(), 4.0);
    EXPECT_FALSE(f.model.valueAt(QModelIndex()).has_value());
    EXPECT_FALSE(f.model.valueAt(f.model.index(2, 0)).has_value());
    // The names were replaced too.
    EXPECT_EQ(f.cell(0, 3).toString(), "<Not found>");
}

TEST(VersionedObjectPropertyWidgetTest, ContextMenuRequestsTheRestoreOfTheClickedRow) {
    VersionedObjectPropertyWidget widget;
    EXPECT_EQ(widget.objectName(), "VersionedObjectPropertyWidget");
    EXPECT_EQ(widget.size(), QSize(600, 400));
    EXPECT_EQ(widget.parent(), nullptr);
    VersionedObjectPropertyModel model;
    model.setValues({version(1, DataType::Double, 1.0), version(2, DataType::Date, boost::any())}, {{31, "alice"}},
                    {{21, "porosity"}}, {{11, "Well A"}});
    // The view does not take ownership of the model, which can therefore live on the stack.
    widget.tableView->setModel(&model);
    widget.show();
    EXPECT_TRUE(widget.tableView->isSortingEnabled());
    EXPECT_EQ(widget.tableView->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(widget.tableView->selectionMode(), QAbstractItemView::SingleSelection);

    QSignalSpy restore(&widget, &VersionedObjectPropertyWidget::restoreValueAtRequested);
    QStringList entries;
    // Queued before the menu is requested, because the request returns only once the menu has
    // closed. The timer fires inside the menu's event loop; set up after the request, it would
    // never get to close it.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // A failure here leaves only the lambda, not the test; the check of the entries below then
        // fails as well.
        ASSERT_NE(menu, nullptr);
        for (auto* action : menu->actions()) entries << action->text();
        menu->actions().front()->trigger();
        // Triggering an action from code does not close its menu, so the menu is closed explicitly
        // to end its loop.
        menu->close();
    });
    // The rectangle is in viewport coordinates, the ones this signal carries for a scroll area.
    // Nothing is selected beforehand, so the row reported below has to come from the position.
    const QRect row = widget.tableView->visualRect(model.index(1, 2));
    emit widget.tableView->customContextMenuRequested(row.center());
    EXPECT_EQ(entries, QStringList{"Restore Value"});
    // Must stop the test on failure, as front() of an empty spy is undefined.
    ASSERT_EQ(restore.count(), 1);
    EXPECT_EQ(restore.front().front().value<QModelIndex>().row(), 1);

    // Saving an image does not create missing directories; mkpath also succeeds when the path
    // already exists.
    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
    const QImage shot = widget.grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/value_history.png")));
    // Both versions are rows of the picture.
    EXPECT_EQ(KYR::ClientGUI::testing::rowsShown(shot, widget, *widget.tableView), 2);
}

}  // namespace
