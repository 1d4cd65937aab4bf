// The download panel on the offscreen platform: the format handler's pages and defaults, the
// options record, the input checks, the lock and SRS toggles and the simplex property dialog.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/shared_models.h"

#include "support.h"

#include "kyr_api-3/file_records.h"
#include "screenshot_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>

#include <boost/make_shared.hpp>

#include <set>

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using FT = KYR::Geometry::IFileSerialisable;

namespace {

// The widget is never shown here, so the checks read isHidden(), which reports an explicit hide,
// and not isVisible(), which would be false for everything. GOCAD has to be current although the
// list is sorted by text, so the start format can't simply be the first row.
TEST(SelectionWidgetTest, FormatListAndStartState) {
    SelectionWidget widget;
    EXPECT_EQ(widget.combobox_SaveFileType->count(), 20);
    EXPECT_EQ(widget.combobox_SaveFileType->currentData().toInt(), int(FT::GOCAD));
    for (int i = 1; i < widget.combobox_SaveFileType->count(); ++i)
        EXPECT_LE(widget.combobox_SaveFileType->itemText(i - 1), widget.combobox_SaveFileType->itemText(i));
    EXPECT_TRUE(widget.scrollAreaOptions->isHidden());
    EXPECT_EQ(widget.toolButton_hideShowOption->arrowType(), Qt::RightArrow);
    EXPECT_FALSE(widget.toolButton_getSelectedFeature->isEnabled());
    EXPECT_FALSE(widget.pushButton_createSnapshot->isEnabled());
    widget.toggleHideShowOptions();
    EXPECT_FALSE(widget.scrollAreaOptions->isHidden());
    EXPECT_EQ(widget.toolButton_hideShowOption->arrowType(), Qt::DownArrow);
}

TEST(SelectionWidgetTest, TheListOffersWhatTheWritersOfTheSelectedKindsTake) {
    using GT = KYR::Geometry::GeometryTypes;
    // A descriptor with only its geometry type set is enough for offerFormatsFor in these cases.
    const auto classOf = [](GT type) {
        auto cls = boost::make_shared<FeatureClassDesc>();
        cls->setGeomtype(type);
        return cls;
    };
    const std::set<int> common{FT::GOCAD, FT::VTK, FT::GLB, FT::KML, FT::RESQML, FT::TILES3D};
    // Copies the common set before inserting, so one case's extra formats never leak into the
    // next.
    const auto with = [&](std::initializer_list<int> more) {
        std::set<int> all = common;
        all.insert(more);
        return all;
    };
    struct Case {
        GT type;
        std::set<int> offered;
    };
    // The order of the rows matters: the test for two kinds below picks Voxet and Segy2D by their
    // indexes 3 and 6.
    const Case cases[] = {
        {GT::PointSet, with({FT::DXF, FT::OBJ, FT::WKT, FT::SFSP, FT::SLPK, FT::GEOPACKAGE, FT::SHAPEFILE, FT::POINTCLOUD_SHAPEFILE})},
        {GT::MultiLine, with({FT::DXF, FT::OBJ, FT::WKT, FT::SFSP, FT::SLPK, FT::GEOPACKAGE, FT::SHAPEFILE, FT::IFC})},
        // No GeoTIFF, SEG-Y, Isatis or netCDF for a surface.
        {GT::Tin, with({FT::DXF, FT::OBJ, FT::WKT, FT::SFSP, FT::SLPK, FT::IFC, FT::STL})},
        {GT::Voxet, with({FT::ISATIS, FT::NETCDF})},
        {GT::SGrid, with({FT::STL})},
        {GT::ElevationGrid, with({FT::OBJ, FT::WKT, FT::SFSP, FT::SLPK, FT::STL})},
        {GT::Segy2D, with({FT::OBJ, FT::WKT, FT::SFSP, FT::SLPK, FT::SEGY, FT::GEOTIFF})},
        {GT::Segy3D, with({FT::WKT, FT::SFSP, FT::SLPK, FT::SEGY})},
    };
    // A set drops order and duplicates, which is why the order of the list is checked separately
    // by sorted().
    const auto offered = [](const SelectionWidget& widget) {
        std::set<int> types;
        for (int i = 0; i < widget.combobox_SaveFileType->count(); ++i)
            types.insert(widget.combobox_SaveFileType->itemData(i).toInt());
        return types;
    };
    const auto sorted = [](const SelectionWidget& widget) {
        for (int i = 1; i < widget.combobox_SaveFileType->count(); ++i)
            if (widget.combobox_SaveFileType->itemText(i - 1) > widget.combobox_SaveFileType->itemText(i)) return false;
        return true;
    };
    SelectionWidget widget;
    // One widget serves all the kinds, so each call has to replace the list left by the kind
    // before. Equality of the sets catches leftovers as well as missing formats.
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        widget.offerFormatsFor({classOf(c.type)});
        EXPECT_EQ(offered(widget), c.offered);
        EXPECT_TRUE(sorted(widget));
        // What is offered the download takes for the kind.
        for (const int type : offered(widget)) EXPECT_TRUE(FileTypeSupportsGeometry(type, c.type, {})) << type;
    }
    // The loop ended on Segy3D, whose list has SEG-Y. Were it absent, findData would give -1 and
    // itemText an empty string, so the comparison fails cleanly.
    EXPECT_EQ(widget.combobox_SaveFileType->itemText(widget.combobox_SaveFileType->findData(int(FT::SEGY))),
              QStringLiteral("SEG-Y (revision 2.0) (.sgy)"));

    // Classes of two kinds: what either takes.
    widget.offerFormatsFor({classOf(GT::Voxet), classOf(GT::Segy2D)});
    // Expects a union, not an intersection: 6 common formats, 2 more from Voxet and 6 more from
    // Segy2D make 14, where an intersection would leave just the common 6.
    std::set<int> both = cases[3].offered;
    both.insert(cases[6].offered.begin(), cases[6].offered.end());
    EXPECT_EQ(offered(widget), both);
    EXPECT_EQ(widget.combobox_SaveFileType->itemText(widget.combobox_SaveFileType->findData(int(FT::NETCDF))),
              QStringLiteral("NetCDF (v4) (.nc)"));

    // The format chosen stays with its options while it is offered; else GOCAD is current.
    ASSERT_TRUE(widget.selectFileType(FT::SEGY));
    // Set to the opposite of its default, so that a refill of the list which resets the option
    // page would be noticed.
    widget.cbx_write_original_segy_header->setChecked(true);
    widget.offerFormatsFor({classOf(GT::Segy3D)});
    EXPECT_EQ(widget.combobox_SaveFileType->currentData().toInt(), int(FT::SEGY));
    EXPECT_TRUE(widget.cbx_write_original_segy_header->isChecked());
    // A surface has no SEG-Y, so the current format falls back and the option page has to follow
    // it.
    widget.offerFormatsFor({classOf(GT::Tin)});
    EXPECT_EQ(widget.combobox_SaveFileType->currentData().toInt(), int(FT::GOCAD));
    EXPECT_EQ(widget.stackedWidget->currentWidget(), widget.gocadOptions);

    // Nothing selected: the whole list again.
    widget.offerFormatsFor({});
    // The list for no selection isn't the union of all kinds: NetCDF is offered for a Voxet but is
    // not among these 20.
    EXPECT_EQ(widget.combobox_SaveFileType->count(), 20);
    EXPECT_LT(widget.combobox_SaveFileType->findData(int(FT::NETCDF)), 0);
}

TEST(SelectionWidgetTest, FormatHandlerPagesDefaultsAndOptions) {
    struct Case {
        int format;
        // A pointer to member lets the table name a page before any widget exists;
        // widget.*(c.page) resolves it later. Null also means that the whole group of format
        // options is hidden.
        QWidget* SelectionWidget::*page;  // null: no page
        bool combine;
        // Compared as a whole map, so an unexpected extra key fails just as a missing or different
        // one does.
        std::map<std::string, std::string> options;
    };
    // The KML row has no "global_srs" although the loop checks groupBoxKmlSrs: the format switch
    // must uncheck that group again. The geoid entries are there because their group is checked by
    // default.
    const Case cases[] = {
        {FT::GOCAD, &SelectionWidget::gocadOptions, false, {{"write_attributes", "false"}, {"one_file_per_part", "false"}}},
        {FT::OBJ, &SelectionWidget::objOptions, false, {{"write_normals", "true"}, {"up_axis", "0"}, {"handedness", "0"}}},
        {FT::SEGY, &SelectionWidget::segyOptions, false, {{"write_original_segy_header", "false"}}},
        {FT::GLB, &SelectionWidget::gltfOptions, false, {{"write_normals", "true"}}},
        {FT::KML, &SelectionWidget::kmlOptions, false,
         {{"geoid_source_srs", "+proj=longlat +a=6378137.0 +rf=298.257223563 +no_defs +type=crs"},
          {"geoid_target_srs", "+proj=longlat +vunits=m +step +geoidgrids=egm96_15.gtx"}}},
        {FT::TILES3D, &SelectionWidget::tiles3dOptions, true, {{"tiling_threshold", "20000"}, {"max_levels", "4"}, {"write_normals", "true"}}},
        {FT::IFC, nullptr, true, {}},
        {FT::GEOPACKAGE, nullptr, true, {}},
        {FT::SHAPEFILE, nullptr, true, {}},
        {FT::WKT, nullptr, false, {}},
        {FT::STL, nullptr, false, {}},
    };
    SelectionWidget widget;
    for (const auto& c : cases) {
        // Edits made on the page before are reset by the switch.
        widget.checkBoxWriteNormals->setChecked(false);
        // These values differ from the defaults in the table, for example 9 levels against the
        // expected "4", so a missing reset shows up in the options.
        widget.checkBoxGocadWriteAttributes->setChecked(true);
        widget.spinBoxLodMaxLevels->setValue(9);
        widget.groupBoxKmlSrs->setChecked(true);
        widget.checkBoxCombine->setChecked(true);
        // Goes through DXF, which is no row of the table, so that selecting c.format is a real
        // change each time. GOCAD, the first row, is already current in a new widget.
        ASSERT_TRUE(widget.selectFileType(FT::DXF));
        ASSERT_TRUE(widget.selectFileType(c.format)) << c.format;
        EXPECT_EQ(widget.groupBoxFileTypeSpecificOptions->isHidden(), c.page == nullptr) << c.format;
        if (c.page) {
            EXPECT_EQ(widget.stackedWidget->currentWidget(), widget.*(c.page)) << c.format;
        }
        EXPECT_EQ(widget.checkBoxCombine->isHidden(), !c.combine) << c.format;
        // Checked before the switch, so this has to be cleared even for formats that hide the box.
        EXPECT_FALSE(widget.checkBoxCombine->isChecked()) << c.format;
        const auto options = widget.getDownloadOptions();
        EXPECT_EQ(options.format, c.format);
        EXPECT_EQ(options.writerOptions.options, c.options) << c.format;
        EXPECT_FALSE(options.oneFilePerFeatureClass) << c.format;
    }
    // A hidden "One File per Feature Class" counts as unchecked.
    widget.selectFileType(FT::SHAPEFILE);
    // Has to come after selectFileType, because a format switch clears the box.
    widget.checkBoxCombine->setChecked(true);
    EXPECT_TRUE(widget.getDownloadOptions().oneFilePerFeatureClass);
    widget.selectFileType(FT::WKT);
    // setChecked works on a hidden box too, so here the box is checked and the option must still
    // be false.
    widget.checkBoxCombine->setChecked(true);
    EXPECT_FALSE(widget.getDownloadOptions().oneFilePerFeatureClass);
}

TEST(SelectionWidgetTest, OptionsRecordFromTheControls) {
    SelectionWidget widget;
    auto fresh = widget.getDownloadOptions();
    EXPECT_FALSE(fresh.tiling);
    EXPECT_FALSE(fresh.simplification);
    EXPECT_FALSE(fresh.targetSrs);
    EXPECT_FALSE(fresh.lock);
    EXPECT_FALSE(fresh.writeSessionArchive);  // unchecked until the settings are applied

    // Checking a group is what puts its record into the options; the values expected below are the
    // untouched start values of its controls.
    widget.groupBoxTiling->setChecked(true);
    widget.groupBoxSimplifcation->setChecked(true);
    widget.selectFileType(FT::OBJ);
    widget.comboBoxObjUpAxis->setCurrentIndex(1);
    widget.comboBoxObjHandedness->setCurrentIndex(1);
    const auto options = widget.getDownloadOptions();
    // ASSERT and not EXPECT, because the next lines dereference the record and must not run when
    // it is empty.
    ASSERT_TRUE(options.tiling);
    EXPECT_EQ(options.tiling->xOrigin, 0);
    EXPECT_EQ(options.tiling->yOrigin, 0);
    EXPECT_EQ(options.tiling->xSize, 1000);
    EXPECT_EQ(options.tiling->ySize, 1000);
    ASSERT_TRUE(options.simplification);
    EXPECT_EQ(options.simplification->targetRatio, 1.0);
    EXPECT_TRUE(options.simplification->keepBorder);
    // The combo box index is passed on as text: index 1 becomes "1", against "0" by default.
    EXPECT_EQ(options.writerOptions.options.at("up_axis"), "1");
    EXPECT_EQ(options.writerOptions.options.at("handedness"), "1");
    // The format is kept twice: options.format holds the file type itself, writerOptions.format
    // the value converted from it.
    EXPECT_EQ(options.writerOptions.format, FileTypeToRequestFormat(FT::OBJ));

    // Unchecked groups show their title only.
    widget.groupBoxTiling->setChecked(false);
    EXPECT_TRUE(widget.dsbTilingX->isHidden());
    widget.groupBoxTiling->setChecked(true);
    EXPECT_FALSE(widget.dsbTilingX->isHidden());
}

TEST(SelectionWidgetTest, InputChecksRefuseWhatCannotBeDownloaded) {
    PrompterScope prompter;
    SelectionWidget widget;
    EXPECT_TRUE(widget.validateDownloadOptionInput());
    // Checking the lock normally checks an archive box as well. With signals blocked that doesn't
    // happen, which gives the state to be refused: locked, but with no archive.
    widget.cbx_doLock->blockSignals(true);
    widget.cbx_doLock->setChecked(true);
    widget.cbx_doLock->blockSignals(false);
    EXPECT_FALSE(widget.validateDownloadOptionInput());
    // The object archive alone satisfies the lock; the session archive stays unchecked.
    widget.checkBoxWriteObjectArchive->setChecked(true);
    EXPECT_TRUE(widget.validateDownloadOptionInput());

    widget.selectFileType(FT::KML);
    widget.groupBoxKmlSrs->setChecked(true);
    // A text of blanks counts as missing, just like an empty one. From here each problem is cured
    // before the next is made, so each refused call adds exactly one message.
    widget.lineEditKmlSrs->setText("   ");
    EXPECT_FALSE(widget.validateDownloadOptionInput());
    widget.lineEditKmlSrs->setText("+proj=longlat");
    widget.lineEditKmlGeoidSource->clear();
    EXPECT_FALSE(widget.validateDownloadOptionInput());
    widget.lineEditKmlGeoidSource->setText("+proj=longlat");
    widget.lineEditKmlGeoidTarget->setText(" ");
    EXPECT_FALSE(widget.validateDownloadOptionInput());
    // The target is still blank, but unchecking the group takes its fields out of the check and
    // both geoid keys out of the options.
    widget.groupBoxKmlGeoid->setChecked(false);
    EXPECT_TRUE(widget.validateDownloadOptionInput());
    const auto kml = widget.getDownloadOptions().writerOptions.options;
    EXPECT_EQ(kml, (std::map<std::string, std::string>{{"global_srs", "+proj=longlat"}}));

    std::vector<std::pair<QString, QString>> refusals;
    for (const auto& m : prompter->messages) {
        EXPECT_EQ(m.icon, QMessageBox::Critical);
        refusals.emplace_back(m.title, m.text);
    }
    // One entry for each refused call, in call order. Since the lists must be equal, this also
    // proves that the accepted calls showed no message.
    const std::vector<std::pair<QString, QString>> expected = {
        {"Missing XML Archive", "With lock, writing an XML Archive is required."},
        {"Missing KML SRS", "Missing KML Global SRS."},
        {"Missing KML SRS", "Missing KML Geoid Source SRS."},
        {"Missing KML SRS", "Missing KML Geoid Target SRS."},
    };
    EXPECT_EQ(refusals, expected);

    widget.groupBoxKmlGeoid->setChecked(true);
    widget.lineEditKmlGeoidTarget->setText("+proj=longlat +vunits=m");
    widget.resize(360, 900);
    // The options area starts hidden and has to be opened before the grab, or the KML fields would
    // not be in the picture.
    widget.toggleHideShowOptions();
    widget.show();
    QCoreApplication::processEvents();
    const QImage image = widget.grab().toImage();
    // mkpath also succeeds when the directory exists, so repeated runs pass; save would fail
    // without the directory.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    EXPECT_TRUE(image.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/selection_widget_kml_options.png")));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(image, widget, *widget.lineEditKmlGeoidTarget, "+proj=longlat +vunits=m"));
}

TEST(SelectionWidgetTest, LockAndTransformToggles) {
    // The catalog is shared by the whole process, so both settings are set back to false below.
    // The checks in between are EXPECTs, which let the test run on to that reset even when they
    // fail.
    Catalog::getInstance()->setSuppressWritingObjectArchives(true);
    Catalog::getInstance()->setSuppressWritingSessionArchives(true);
    SelectionWidget widget;
    QSignalSpy area(&widget, &SelectionWidget::InsideSpatialFilterAreaActivated);
    // The lock needs an archive, so it checks the session archive even while writing archives is
    // suppressed.
    widget.cbx_doLock->setChecked(true);
    EXPECT_TRUE(widget.checkBoxWriteSessionArchive->isChecked());
    EXPECT_FALSE(widget.checkBoxWriteObjectArchive->isChecked());
    Catalog::getInstance()->setSuppressWritingObjectArchives(false);
    Catalog::getInstance()->setSuppressWritingSessionArchives(false);

    widget.cbx_filterInside->setChecked(true);
    widget.cbx_filterInside->setChecked(false);
    // Two toggles but one signal: it is sent when the filter is switched on, not when it is
    // switched off.
    EXPECT_EQ(area.count(), 1);

    widget.cbx_transform->setChecked(true);
    EXPECT_TRUE(widget.btn_srs->isEnabled());
    EXPECT_TRUE(widget.edt_srs->isEnabled());
    // Checking the transform only enables the controls; as long as no SRS has been chosen there is
    // no target.
    EXPECT_FALSE(widget.getDownloadOptions().targetSrs);
    widget.cbx_transform->setChecked(false);
    EXPECT_FALSE(widget.btn_srs->isEnabled());
    EXPECT_FALSE(widget.getDownloadOptions().targetSrs);

    widget.toggleCreateSnapshotButton(true);
    EXPECT_TRUE(widget.pushButton_createSnapshot->toolTip().startsWith("<font>Create a Snapshot"));
    widget.toggleCreateSnapshotButton(false);
    EXPECT_EQ(widget.pushButton_createSnapshot->toolTip(), "Only available with a single selected Feature Class.");
}

struct Property {
    const char* name;
    KYR::Id id;
};

// Properties are keyed by name, so of two with the same name only the last would remain.
FeatureClassDetailedDesc classWith(KYR::Geometry::GeometryTypes type, std::vector<Property> properties) {
    FeatureClassDetailedDesc c;
    c.name = "cls";
    c.setGeomtype(type);
    for (const auto& p : properties) {
        auto d = boost::make_shared<SimplexPropertyDesc>();
        d->name = p.name;
        d->id = p.id;
        d->type = KYR::DataType::Double;
        c.simplexProperties[p.name] = d;
    }
    return c;
}

// Answers the dialog by checking the rows whose ids are given (all others unchecked).
std::function<int(QDialog&)> choose(std::vector<KYR::Id> ids, int result = QDialog::Accepted) {
    // Captures by value, because the answer runs long after choose() has returned and its
    // arguments are gone.
    return [ids, result](QDialog& dialog) {
        auto* list = dialog.findChild<QListWidget*>();
        for (int i = 0; i < list->count(); ++i) {
            const auto id = list->item(i)->data(Qt::UserRole).toLongLong();
            // Sets every row either way, so the checks the dialog started with don't affect the
            // result.
            list->item(i)->setCheckState(std::find(ids.begin(), ids.end(), id) != ids.end() ? Qt::Checked : Qt::Unchecked);
        }
        return result;
    };
}

TEST(SelectionWidgetTest, SimplexPropertySelectionDialog) {
    PrompterScope prompter;
    SelectionWidget widget;
    FeatureDescItem item;
    item.feature = boost::make_shared<AssignableFeatureDesc>();
    const auto tin = classWith(KYR::Geometry::GeometryTypes::Tin, {{"depth", 1}, {"age", 2}, {"porosity", 3}});
    const auto grid = classWith(KYR::Geometry::GeometryTypes::SGrid, {{"depth", 1}, {"age", 2}});
    using Selection = FeatureDescItem::SimplexSelection;
    // A selection has three forms: a list of ids means just those, an empty list means all
    // properties, and nullopt means none. Checking all of 1, 2 and 3 is therefore stored as an
    // empty list, not as {1, 2, 3}.
    struct Case {
        const char* what;
        const FeatureClassDetailedDesc* cls;
        Selection before;
        std::function<int(QDialog&)> answer;
        Selection after;
        int errors;
    };
    const Case cases[] = {
        {"some checked", &tin, std::vector<KYR::Id>{}, choose({2, 3}), std::vector<KYR::Id>{2, 3}, 0},
        {"all checked", &tin, std::nullopt, choose({1, 2, 3}), std::vector<KYR::Id>{}, 0},
        {"none checked", &tin, std::vector<KYR::Id>{1}, choose({}), std::nullopt, 0},
        {"cancelled", &tin, std::vector<KYR::Id>{1}, choose({}, QDialog::Rejected), std::vector<KYR::Id>{1}, 0},
        {"none on a grid", &grid, std::vector<KYR::Id>{2}, choose({}), std::vector<KYR::Id>{2}, 1},
    };
    // The item and the prompter are reused, so each round first sets the selection and drops old
    // messages; otherwise the error counts would add up.
    for (const auto& c : cases) {
        item.setSimplexSelection(c.before);
        prompter->messages.clear();
        // Queued before the call, because the dialog is opened and answered before
        // editSimplexPropertySelection returns.
        prompter->dialogAnswers.push_back(c.answer);
        widget.editSimplexPropertySelection(&item, *c.cls);
        EXPECT_EQ(item.getSimplexSelection(), c.after) << c.what;
        EXPECT_EQ(int(prompter->messages.size()), c.errors) << c.what;
    }
    // Reads the message left by the last round, so the refused grid case has to stay last in the
    // table; after any other round front() would be called on an empty container.
    EXPECT_EQ(prompter->messages.front().title, "Simplex Property Selection Error");
    EXPECT_EQ(prompter->messages.front().text,
              "Could not apply Simplex Property Selection.\n\nGrid geometries require at least one selected property!");

    // The rows show name and type; the item's selection decides what starts checked.
    item.setSimplexSelection(std::vector<KYR::Id>{2});
    QStringList rows;
    // Capturing rows by reference is fine because the answer runs inside the call below. The rows
    // are recorded before the click on select all, so they show the starting checks.
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        auto* list = dialog.findChild<QListWidget*>();
        for (int i = 0; i < list->count(); ++i)
            rows << list->item(i)->text() + (list->item(i)->checkState() == Qt::Checked ? " [x]" : " [ ]");
        dialog.findChild<QPushButton*>("pushButtonSelectAll")->click();
        for (int i = 0; i < list->count(); ++i) EXPECT_EQ(list->item(i)->checkState(), Qt::Checked);
        return int(QDialog::Rejected);
    });
    widget.editSimplexPropertySelection(&item, tin);
    // Stops here if the dialog never ran, since indexing empty rows below would be out of range.
    ASSERT_EQ(rows.size(), 3);
    // "age" comes first although "depth" was added first, so the rows don't follow the order of
    // adding. It has id 2, the one selected, and so starts checked while the next row does not.
    EXPECT_TRUE(rows[0].startsWith("age : ")) << rows[0].toStdString();
    EXPECT_TRUE(rows[0].endsWith(" [x]"));
    EXPECT_TRUE(rows[1].endsWith(" [ ]"));
}

}  // namespace
