// Setting colour and attribute values of several features of a table in one step.

#include "kyr_gui/tables/bulk_edit.h"
#include "kyr_gui/colors/color_button.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/frame/shared_models.h"

#include "kyr_api-3/fake_network.h"

#include "support.h"
#include "table_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::DataType;

// Drives the bulk edit of feature attributes, the colour button and the model's colour setter
// against a small three-row table. A feature class built here from name and type pairs goes into a
// Table, which first puts a fake connection into the shared catalog and then builds its model over
// it. The edit call blocks while its dialog is open, so a test has to arrange the answer before
// making the call. The results are then read back by row and column name, and the count of
// modified cells shows that nothing else was touched.
FeatureClassDetailedDescPtr featureClass(std::initializer_list<std::pair<const char*, DataType>> properties) {
    auto fc = boost::make_shared<FeatureClassDetailedDesc>();
    for (const auto& [name, type] : properties) {
        auto p = boost::make_shared<ObjectPropertyDesc>();
        p->name = name;
        p->type = type;
        fc->objectProperties[name] = p;
    }
    return fc;
}

struct Table {
    // The constraint tables are read from the catalog's connection while the model is built.
    std::shared_ptr<FakeServer> server = FakeServer::create();
    FeatureClassModel model;
    // Members are initialised in the order they are declared, so the server already exists when
    // connect() uses it here. Moving the model above the server would pass an unset pointer.
    explicit Table(FeatureClassDetailedDescPtr fc) : model(connect(server, fc), nullptr) {}
    // The catalog is a singleton that outlives the table, so its connections are dropped here to
    // keep them from leaking into the next test.
    ~Table() { Catalog::getInstance()->dropConnections(); }

    static FeatureClassModelData connect(const std::shared_ptr<FakeServer>& server, const FeatureClassDetailedDescPtr& fc) {
        TableDescription kinds;
        kinds.schema = "ref";
        kinds.tableName = "kinds";
        kinds.fullTableName = "ref.kinds";
        kinds.keyType = DataType::Int64;
        kinds.keyColumn = "id";
        // This is the table that the constrained property "kind" names as its source, so it has to
        // be on the server before a model is built for that property.
        server->addTable(kinds, {ColumnDescription("id", DataType::Int64)});
        auto admin = server->connection("admin", "admin");
        admin->connect();
        Catalog::getInstance()->setConnection(admin);
        using KYR::ClientGUI::testing::TableColumn;
        const std::vector<TableColumn> columns{{"oname", DataType::Text},        {"color_red", DataType::Double},
                                               {"color_green", DataType::Double}, {"color_blue", DataType::Double},
                                               {"style_transparency", DataType::Double}, {"alpha", DataType::Int32},
                                               {"Beta", DataType::Double},        {"flag", DataType::Bool},
                                               {"Zeta", DataType::Text},          {"kind", DataType::Int64},
                                               {"ID", DataType::Int64}};
        std::vector<std::vector<QVariant>> rows;
        // The rows differ in name and ID alone. Each starts as opaque red (1, 0, 0 with
        // transparency 0) and with alpha 7, which later checks rely on to tell edited rows from
        // untouched ones.
        for (int r = 0; r < 3; ++r)
            rows.push_back({QStringLiteral("f%1").arg(r), 1.0, 0.0, 0.0, 0.0, 7, 1.5, false, QStringLiteral("z"), 1, r});
        return KYR::ClientGUI::testing::makeTableData(fc, columns, rows);
    }
    QVariant at(int row, const char* column) { return model.data(model.index(row, model.GetColumnNumber(column))); }
    std::size_t edited() const { return KYR::ClientGUI::testing::modifiedCells(model); }
};

// Answers the dialog once it is shown: `act` gets it, then OK or Cancel is pressed.
void answerDialog(const std::function<void(QDialog&)>& act, bool ok) {
    // The dialog does not exist yet when this returns, so a repeating timer looks for it from
    // inside the dialog's own event loop. The callback is captured by value because it runs after
    // this function has ended.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act, ok] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopped before the callback runs, so that events processed there cannot answer the
        // dialog a second time. Deletion is deferred because this code is running inside the
        // timer's own signal.
        timer->stop();
        timer->deleteLater();
        act(*dialog);
        auto* box = dialog->findChild<QDialogButtonBox*>();
        box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    timer->start(5);
}

// The same for a dialog run through a scripted prompter: shown while `act` gets it, then
// answered OK or Cancel.
void answerDialogIn(KYR::ClientGUI::testing::PrompterScope& prompter, const std::function<void(QDialog&)>& act, bool ok) {
    // No button is pressed in this variant: the returned code is the dialog's result.
    prompter->dialogAnswers.push_back([act, ok](QDialog& dialog) {
        dialog.show();
        act(dialog);
        dialog.hide();
        return int(ok ? QDialog::Accepted : QDialog::Rejected);
    });
}

// Reads the labels in the order of the grid's first column. Grid rows without an item there are
// skipped, and the cast relies on each item found being a check box.
QStringList rowLabels(QDialog& dialog) {
    auto* grid = dialog.findChild<QScrollArea*>()->widget()->findChild<QGridLayout*>();
    QStringList labels;
    for (int r = 0; r < grid->rowCount(); ++r)
        if (auto* item = grid->itemAtPosition(r, 0)) labels << static_cast<QCheckBox*>(item->widget())->text();
    return labels;
}

TEST(BulkEditTest, CheckedValuesGoIntoEverySelectedRowOnly) {
    // The spelling differs in case from the table's columns on purpose, such as COLOR_RED against
    // color_red, so the colour parts must be matched without regard to case.
    auto fc = featureClass({{"oname", DataType::Text}, {"COLOR_RED", DataType::Double}, {"color_green", DataType::Double},
                            {"color_blue", DataType::Double}, {"Style_Transparency", DataType::Double},
                            {"Id", DataType::Int64}, {"Zeta", DataType::Text}, {"alpha", DataType::Int32},
                            {"Beta", DataType::Double}, {"flag", DataType::Bool}});
    auto kind = boost::make_shared<ConstrainedObjectPropertyDesc>();
    kind->name = "kind";
    kind->type = DataType::Int64;
    kind->constrained = true;
    kind->sourceTable = "ref.kinds";
    fc->objectProperties["kind"] = kind;
    Table table(fc);
    KYR::ClientGUI::testing::PrompterScope prompter;
    // Alpha 64 of 255 is about 25.1 % opaque, so the button has to show 74.9 % transparency cut to
    // 74.
    prompter->colorAnswers = {QColor(0, 255, 0, 64)};
    QStringList labels;
    answerDialogIn(
        prompter,
        [&](QDialog& dialog) {
            labels = rowLabels(dialog);
            auto* alpha = dialog.findChild<QCheckBox*>(QStringLiteral("alpha"));
            alpha->setChecked(true);
            auto* spin = dialog.findChild<QSpinBox*>();
            EXPECT_TRUE(spin->isEnabled());
            // A spin box clamps values to its range, so the lowest int survives only if the dialog
            // has widened the default range of 0 to 99.
            spin->setValue(std::numeric_limits<int>::min());
            EXPECT_EQ(dialog.findChild<QDoubleSpinBox*>()->decimals(), 2);
            EXPECT_FALSE(dialog.findChild<QLineEdit*>()->isEnabled());  // Zeta stays unchecked
            dialog.findChild<QCheckBox*>(QStringLiteral("color"))->setChecked(true);
            auto* colour = dialog.findChild<ColorButton*>();
            EXPECT_EQ(colour->text(), QStringLiteral("T: 0 %"));
            QTest::mouseClick(colour, Qt::LeftButton);  // answered by the prompter
            EXPECT_EQ(colour->text(), QStringLiteral("T: 74 %"));
        },
        true);
    // The two indexes lie in different columns; just their rows, 0 and 2, matter for the edit.
    ChangeAttributesOfMultipleFeatures(&table.model, {table.model.index(0, 0), table.model.index(2, 3)});
    // The four colour columns appear as one entry at the top, and the rest are sorted without
    // regard to case. The name, the ID and the constrained "kind" are not offered.
    EXPECT_EQ(labels, (QStringList{"color", "alpha", "Beta", "flag", "Zeta"}));
    for (int row : {0, 2}) {
        EXPECT_EQ(table.at(row, "alpha").toInt(), std::numeric_limits<int>::min());
        EXPECT_DOUBLE_EQ(table.at(row, "color_red").toDouble(), 0.0);
        EXPECT_DOUBLE_EQ(table.at(row, "color_green").toDouble(), 1.0);
        EXPECT_NEAR(table.at(row, "style_transparency").toDouble(), 1.0 - 64 / 255.0, 1e-6);
        EXPECT_EQ(table.at(row, "Zeta").toString(), QStringLiteral("z"));
    }
    EXPECT_EQ(table.at(1, "alpha").toInt(), 7);
    // color_blue counts as modified although it is 0.0 before and after.
    EXPECT_EQ(table.edited(), 2u * 5u);  // four colour cells and alpha, per row
}

TEST(BulkEditTest, CancelOrNothingCheckedWritesNothing) {
    // The first pass checks a value and cancels; the second presses OK with nothing checked.
    for (bool ok : {false, true}) {
        Table table(featureClass({{"alpha", DataType::Int32}}));
        answerDialog([&](QDialog& dialog) {
            if (!ok) dialog.findChild<QCheckBox*>(QStringLiteral("alpha"))->setChecked(true);
        }, ok);
        ChangeAttributesOfMultipleFeatures(&table.model, {table.model.index(0, 0)});
        EXPECT_EQ(table.edited(), 0u);
    }
}

TEST(BulkEditTest, AnAttributeWithoutInputWidgetStopsBeforeTheDialogShows) {
    // No dialog answer is arranged, so the exception for the Date attribute must come before a
    // modal dialog could block the test.
    Table table(featureClass({{"alpha", DataType::Int32}, {"when", DataType::Date}}));
    try {
        ChangeAttributesOfMultipleFeatures(&table.model, {table.model.index(0, 0)});
        ADD_FAILURE() << "no failure";
    } catch (const KYR::exceptions::KYRRuntimeException& e) {
        EXPECT_STREQ(e.what(), "unexpected attribute type");
    }
    EXPECT_EQ(table.edited(), 0u);
    QDialog parent;
    // An untouched input widget must already yield a valid value for these types.
    for (auto type : {DataType::Bool, DataType::Int32, DataType::Int64, DataType::Float, DataType::Double, DataType::Text})
        EXPECT_TRUE(inputValueByAttributeType(type, inputByAttributeType(type, &parent)).isValid());
    EXPECT_THROW(inputByAttributeType(DataType::Binary, &parent), KYR::exceptions::KYRRuntimeException);
}

TEST(BulkEditTest, TheColourButtonKeepsItsColourWhenTheChoiceIsCancelled) {
    KYR::ClientGUI::testing::PrompterScope prompter;
    ColorButton button;
    button.setColor(QColor(10, 20, 30, 128));
    QSignalSpy changed(&button, &ColorButton::ColorChanged);
    // An empty optional stands for a cancelled colour choice.
    prompter->colorAnswers = {std::nullopt};
    button.click();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(button.getColor(), QColor(10, 20, 30, 128));
    button.setShowTransparency(true);
    EXPECT_EQ(button.text(), QStringLiteral("T: 49 %"));  // 100 - 50.2, truncated
    button.setShowTransparency(false);
    EXPECT_EQ(button.text(), QString());
}

TEST(BulkEditTest, SetColorChangesOnlyValidRowsWithADifferentColour) {
    Table table(featureClass({}));
    // Full red with alpha 255 equals the stored 1, 0, 0 and transparency 0, so no cell may be
    // marked as modified.
    table.model.SetColor(QColor(255, 0, 0), table.model.index(1, 0));  // already red and opaque
    EXPECT_THROW(table.model.SetColor(QColor(0, 0, 255), QModelIndex()), KYR::exceptions::KYRRuntimeException);
    // Row 7 lies beyond the last row, 2, and must be refused just like an invalid index.
    EXPECT_THROW(table.model.SetColor(QColor(0, 0, 255), table.model.index(7, 0)), KYR::exceptions::KYRRuntimeException);
    EXPECT_EQ(table.edited(), 0u);
    EXPECT_THROW(table.model.GetColumnNumber("missing"), KYR::exceptions::ColumnNotFound);
    // The column is named "Beta", so the lookup ignores case.
    EXPECT_EQ(table.model.GetColumnNumber("BETA"), 3 + 1);  // after Select, Lock, Geometry Hull; alpha first
}

}  // namespace
