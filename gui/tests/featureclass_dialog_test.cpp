// The feature class creation dialog, its templates and the subfeature dialogs, offscreen, with the
// prompter answering.

#include "kyr_gui/frame/application.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/feature_classes/featureclass_dialogs.h"
#include "kyr_gui/feature_classes/fcd_import.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/loggers.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/feature_classes/object_property_widgets.h"
#include "kyr_gui/feature_classes/property_dialogs.h"
#include "kyr_gui/feature_classes/property_widgets.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/feature_classes/subfeature_dialogs.h"

#include "support.h"

#include "kyr_api-3/serializer.h"
#include "form_checks.h"
#include "screenshot_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>

#include <boost/make_shared.hpp>

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::Geometry::GeometryTypes;
using KYR::Geometry::PropertyAlignments;
namespace ex = KYR::exceptions;
using KYR::KYRDesktop;

namespace {

// Tests here put a known state into the process-wide Catalog through a CatalogWithSrs on the
// stack, then build a dialog or widget and work it through its public members. The constructor
// sets one SRS with id 4 and one access level and switches template rewriting off. Dialogs that a
// call opens are answered by the functions in the prompter's dialogAnswers, so these have to be
// queued before the call, in the order in which the dialogs open. Results are read from the
// getters, the built description, the prompter's recorded messages or template files on disk.
struct CatalogWithSrs {
    CatalogWithSrs() {
        auto list = boost::make_shared<KYR::Geometry::SRSItemDescList>();
        auto wgs = boost::make_shared<KYR::Geometry::SRSItemDesc>();
        wgs->id = 4;
        wgs->codeType = "EPSG";
        wgs->codeValue = "4326";
        wgs->name = "WGS 84";
        list->push_back(wgs);
        Catalog::getInstance()->setSrsList(list);
        // With the switch off, opening a dialog writes no template file as long as the user's
        // template folder does not exist; the template test below relies on this and changes the
        // switch itself.
        Catalog::getInstance()->setReplaceStoredTemplateFiles(false);
        // The alias editors of the property dialogs choose among the server's access levels.
        auto levels = KYR::ClientUtils::makeList<KYR::ClientUtils::AccessLevel>();
        levels->push_back(boost::make_shared<KYR::ClientUtils::AccessLevel>(KYR::ClientUtils::AccessLevel{1, "read"}));
        // Has to be read before the next line replaces it, because the destructor hands this list
        // back to the catalog for the tests that run later in the same process.
        previousLevels = Catalog::getInstance()->getAccessLevels();
        Catalog::getInstance()->setAccessLevels(levels);
    }
    KYR::ClientUtils::AccessLevelListPtr previousLevels;
    // Only the access levels are restored to what they were. The SRS list and the template switch
    // are not saved but set to fixed values, null and true, so a later test that needs others must
    // set them itself.
    ~CatalogWithSrs() {
        Catalog::getInstance()->setAccessLevels(previousLevels);
        Catalog::getInstance()->setSrsList(nullptr);
        Catalog::getInstance()->setReplaceStoredTemplateFiles(true);
    }
    // Builds the group list that the dialog's constructor takes. Ids count up from 100 in the
    // order of the names, so {"geology", "Admins"} gives 100 and 101. No names give an empty list,
    // not a null pointer, and that is how the tests present a user without groups. The ptr_vector
    // owns the Group objects and deletes them with itself.
    static boost::shared_ptr<boost::ptr_vector<Group>> groups(std::vector<std::string> names) {
        auto g = boost::make_shared<boost::ptr_vector<Group>>();
        KYR::Id id = 100;
        for (const auto& n : names) g->push_back(new Group(id++, n));
        return g;
    }
};

// The set drops order and repetition, so a comparison with it tells which names are present but
// not how often; where the count matters the tests look at size() as well.
std::set<std::string> names(const std::vector<ObjectPropertyDescPtr>& list) {
    std::set<std::string> out;
    for (const auto& p : list) out.insert(p->getName());
    return out;
}
std::set<std::string> names(const std::vector<SimplexPropertyDescPtr>& list) {
    std::set<std::string> out;
    for (const auto& p : list) out.insert(p->getName());
    return out;
}

// The seven object properties present whatever the geometry type. Types with reserved properties
// add theirs to these, so expectations are built from a copy of this set.
const std::set<std::string> kDefaults = {"id",         "oname",         "color_red",    "color_green",
                                         "color_blue", "style_transparency", "model_feature"};

// Answers the next property dialog with a name, a type and (for simplex properties) an alignment.
std::function<int(QDialog&)> property(const char* name, PropertyAlignments alignment = PropertyAlignments::Vertex,
                                      const char* alias = nullptr) {
    // The answer runs later, when the dialog opens, and so captures by copy. For name and alias
    // that copies only the pointers: pass string literals or other text that lives until the
    // dialog has been answered.
    return [=](QDialog& dialog) {
        // The widget found in the dialog decides the kind of property. An object property has no
        // alignment, so that argument is ignored here and may be passed just to reach the alias,
        // as for M_SEGY_SETTINGS below. Queue this answer only for the two property dialogs, since
        // one of the two widgets has to be there.
        if (auto* o = dialog.findChild<AddObjectPropertyWidget*>()) {
            o->lineEdit_name->setText(QString::fromLatin1(name));
            if (alias) {
                o->groupBox_alias->setChecked(true);
                o->widget_alias->lineEdit_aliasLabel->setText(QString::fromLatin1(alias));
            }
            return KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog);
        }
        auto* w = dialog.findChild<AddFeaturePropertyWidget*>();
        w->lineEdit_name->setText(QString::fromLatin1(name));
        // Searched by the stored value and not by position, because the alignments on offer depend
        // on the geometry type. If the wanted one is not offered, findData gives -1 and the dialog
        // keeps the one it has preselected.
        const int at = w->comboBox_alignment->findData(int(alignment));
        if (at >= 0) w->comboBox_alignment->setCurrentIndex(at);
        if (alias) {
            w->groupBox_alias->setChecked(true);
            w->widget_alias->lineEdit_aliasLabel->setText(QString::fromLatin1(alias));
        }
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog);
    };
}

// ASSERT macros return from the function they stand in, so a failure here marks the test as failed
// but the caller goes on. The image is handed out through shot before anything is written to disk,
// so the caller has it even when saving fails; if the grab itself gives nothing, shot is left as
// it was.
void saveScreenshot(QWidget& widget, const QString& name, QImage* shot = nullptr) {
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    if (shot) *shot = image;
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    ASSERT_TRUE(image.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/") + name + QStringLiteral(".png")));
}

}  // namespace

// The data types a new simplex property may have, in the list's order, each named and carried as
// its code.
TEST(FeatureClassDialogTest, NewPropertiesOfferTheirDataTypesInOrder) {
    CatalogWithSrs setup;
    AddFeaturePropertyWidget widget(0, PropertyAlignments::Vertex);
    std::vector<int> codes;
    for (int i = 0; i < widget.comboBox_dataType->count(); ++i) {
        codes.push_back(widget.comboBox_dataType->itemData(i).toInt());
        // Compares the text with the name made from the code of the same entry, so a label paired
        // with the wrong code fails even if both occur somewhere in the list.
        EXPECT_EQ(widget.comboBox_dataType->itemText(i), PropertyType2Str(KYR::DataType(codes.back())));
    }
    // Order and count are both part of the check: 6 stands after 8, so a list sorted by code would
    // fail, and so would an eighth entry.
    EXPECT_EQ(codes, (std::vector<int>{2, 4, 5, 7, 8, 6, 10}));
}

// One dialog is taken through the geometry types without a reset in between, so each case also
// checks that the properties of the type before it are gone. Full sets are compared, which makes a
// leftover fail just like a missing name. Index 7 has to give the seven defaults, the five segy
// names and trace_data; index 1 after it has to drop those six again and show tex_u and tex_v
// instead.
TEST(FeatureClassDialogTest, GeometryTypeAndTextureBringTheirReservedProperties) {
    CatalogWithSrs setup;
    dia_addFeatureclass dialog(nullptr, CatalogWithSrs::groups({}), "alice");
    // The cases pick the types by position, 0 to 9, so a list of another length may mean that the
    // indices no longer fit.
    EXPECT_EQ(dialog.cmbbx_geomtype->count(), 10);
    struct Case {
        int index;
        // Whether the case ticks the texture box, as against textureEnabled, which is whether the
        // type lets the box be used at all. Index 0 has the box enabled but does not tick it.
        bool texture;
        std::set<std::string> objects;   // beyond the defaults
        std::set<std::string> simplexes;
        bool textureEnabled;
        bool subfeatures;
    };
    const std::set<std::string> segy = {"m_trace_max_length", "m_sample_interval", "m_text_header", "m_binary_header",
                                        "m_segy_settings"};
    // The order matters. Both textured cases, 1 and 9, are followed by a type that does not allow
    // texture, 6 and 4, so the change of type itself has to drop tex_u and tex_v. Index 0 comes
    // last and allows texture again, but expects no simplex properties, so the box must not come
    // back ticked.
    const Case cases[] = {
        {7, false, segy, {"trace_data"}, false, false},  {1, true, {}, {"tex_u", "tex_v"}, true, false},
        {6, false, {"m_subfeature_kind"}, {}, false, true}, {8, false, segy, {"trace_data"}, false, false},
        {9, true, {}, {"tex_u", "tex_v"}, true, false},  {4, false, {}, {}, false, false},
        {0, false, {}, {}, true, false},
    };
    for (const auto& c : cases) {
        dialog.cmbbx_geomtype->setCurrentIndex(c.index);
        // The loop only ever ticks the box; clearing it is left to the dialog when a type without
        // texture is chosen.
        if (c.texture) dialog.cbx_texture->setChecked(true);
        auto expected = kDefaults;
        expected.insert(c.objects.begin(), c.objects.end());
        EXPECT_EQ(names(dialog.GetObjectProperties()), expected) << c.index;
        EXPECT_EQ(names(dialog.GetSimplexProperties()), c.simplexes) << c.index;
        EXPECT_EQ(dialog.cbx_texture->isEnabled(), c.textureEnabled) << c.index;
        // The test does not show the dialog, and isVisible is false for the children of a hidden
        // window. isVisibleTo tells whether the button would be seen if the dialog were shown.
        EXPECT_EQ(dialog.pushButtonManageSubfeatures->isVisibleTo(&dialog), c.subfeatures) << c.index;
        // Indices 7 and 8 bring the same names and differ only in the data type of trace_data,
        // which the name sets above cannot tell apart.
        if (c.index == 7 || c.index == 8) {
            for (const auto& p : dialog.GetSimplexProperties())
                EXPECT_EQ(p->getType(), c.index == 7 ? KYR::DataType::FloatVector : KYR::DataType::Float);
        }
    }
    // Texture tags: Default plus textured; leaving for Regular Grid unchecks and drops them.
    dialog.cmbbx_geomtype->setCurrentIndex(0);
    dialog.cbx_texture->setChecked(true);
    EXPECT_EQ(dialog.GetTags(), (std::set<FeatureClassTag>{FeatureClassTag(0), FeatureClassTag(1)}));
    dialog.cmbbx_geomtype->setCurrentIndex(4);
    EXPECT_FALSE(dialog.cbx_texture->isChecked());
    EXPECT_TRUE(dialog.GetSimplexProperties().empty());
}

// One dialog serves for most of the test, and later parts rely on what earlier ones leave behind:
// cellprop, added for the third refusal, is what clashes with perm further down, and it is one of
// the two simplex properties counted in the finished description.
TEST(FeatureClassDialogTest, InputIsCheckedAndTheDescriptionBuilt) {
    CatalogWithSrs setup;
    PrompterScope prompts;
    dia_addFeatureclass dialog(nullptr, CatalogWithSrs::groups({"geology", "Admins"}), "alice");
    // Admins is listed first although it is passed second. The index 1 chosen further down is
    // therefore geology.
    EXPECT_EQ(dialog.cmbx_group->itemText(0), QStringLiteral("Admins"));
    // One input that accept() has to turn down. Cell as the alignment marks the row that needs a
    // cell property added first; Vertex means there is nothing to prepare.
    struct Refusal {
        QString name;
        bool srs;
        int geometry;
        PropertyAlignments alignment;
        const char* message;
    };
    // Each row breaks a single rule and keeps the others, so the message shows which check has
    // refused it.
    const Refusal refusals[] = {
        {"   ", true, 0, PropertyAlignments::Vertex, "Please enter a class name!"},
        {"My  New Class", false, 0, PropertyAlignments::Vertex, "Please select an SRS!"},
        {"x", true, 1, PropertyAlignments::Cell, "Lineset can only have vertex aligned properties!"},
    };
    for (const auto& r : refusals) {
        if (r.alignment == PropertyAlignments::Cell) {
            // A cell property is offered by a structured grid; it stays when the type becomes a line set.
            dialog.cmbbx_geomtype->setCurrentIndex(5);
            prompts->dialogAnswers = {property("cellprop", PropertyAlignments::Cell)};
            dialog.addSimplexProp();
        }
        dialog.cmbbx_geomtype->setCurrentIndex(r.geometry);
        dialog.setClassName(r.name);
        // The 4 is the id that CatalogWithSrs gives its SRS, not a position in the list. The unset
        // in the other branch is needed because the first row leaves the SRS selected on the same
        // dialog.
        if (r.srs) dialog.cbx_srs->selectItem(4L);
        else dialog.cbx_srs->unset();
        // The messages add up over the rows, so they are cleared for the count of one below to
        // hold for this row alone.
        prompts->messages.clear();
        // QDialog uses 1 for accepted and 0 for rejected, so -1 is neither. If it is still there
        // after accept(), the dialog has not been closed in either way.
        dialog.setResult(-1);
        dialog.accept();
        ASSERT_EQ(prompts->messages.size(), 1u) << r.message;
        EXPECT_EQ(prompts->messages[0].text, QStringLiteral("Problem with input"));
        EXPECT_EQ(prompts->messages[0].informativeText, QString::fromLatin1(r.message));
        EXPECT_EQ(dialog.result(), -1);
    }
    // The name was already normalised when the SRS check failed.
    dialog.setClassName(QStringLiteral("My  New Class"));
    dialog.cbx_srs->unset();
    // Asked for the description directly, the dialog throws, whereas accept() turns the problem
    // into a message box.
    EXPECT_THROW(dialog.GetFeatureClassDescription(), ex::KYRRuntimeException);
    // "My  New Class" with its two blanks becomes my_new_class: all lower case, with a single
    // underscore for the run of blanks. The name is read after the failed call, so it is the
    // dialog's own field that has changed.
    EXPECT_EQ(dialog.GetClassName(), QStringLiteral("my_new_class"));

    // A structured grid cannot mix alignments; a tetrahedron body can.
    dialog.cbx_srs->selectItem(4L);
    dialog.cmbbx_geomtype->setCurrentIndex(3);
    prompts->dialogAnswers = {property("perm", PropertyAlignments::Vertex, "Permeability")};
    dialog.addSimplexProp();
    // cellprop is still in the list from the refusals above, so after this change of type one cell
    // property and one vertex property stand side by side.
    dialog.cmbbx_geomtype->setCurrentIndex(5);
    // A try block instead of EXPECT_THROW, because the text of the exception is compared too.
    // ADD_FAILURE is reached only if nothing is thrown.
    try {
        dialog.GetFeatureClassDescription();
        ADD_FAILURE() << "mixed alignments accepted";
    } catch (const ex::KYRRuntimeException& e) {
        EXPECT_STREQ(e.what(),
                     "Structured Grid cannot have both vertex and cell aligned properties!\nPlease choose one alignment "
                     "for all properties!");
    }
    // The refused attempt has left both properties in place, and going back to index 3 is enough
    // to make the same input valid.
    dialog.cmbbx_geomtype->setCurrentIndex(3);
    dialog.cbx_public->setChecked(true);
    dialog.cmbx_group->setCurrentIndex(1);
    dialog.cmbbx_zAxisDomain->setCurrentIndex(1);
    dialog.cmbbx_tag->setCurrentIndex(1);
    auto d = dialog.GetFeatureClassDescription();
    EXPECT_EQ(d->name, "my_new_class");
    // With the public box ticked the owner is the chosen group and not the user alice. The owner's
    // name then leads the full name of the class and the table names of its properties.
    ASSERT_TRUE(d->owner);
    EXPECT_EQ(d->owner->getName(), "geology");
    EXPECT_TRUE(d->owner->getIsGroup());
    EXPECT_EQ(d->getFullName(), "geology.my_new_class");
    EXPECT_EQ(d->getGeomtype(), GeometryTypes::Tetrahedral);
    EXPECT_EQ(d->getSrsRef().id, 4);
    EXPECT_EQ(d->zAxisDomain, ZAxisDomain::Time);
    EXPECT_EQ(d->getTags(), std::set<FeatureClassTag>{FeatureClassTag::ShapefileCollection});
    EXPECT_EQ(d->simplexProperties.size(), 2u);  // cellprop and perm
    // Added as perm and found as PERM, so the map looks names up without regard to case. at()
    // throws for a name that is not there, which fails the test.
    EXPECT_EQ(d->simplexProperties.at("PERM")->getTableName(), "geology.my_new_class");
    EXPECT_EQ(d->simplexPropertyAliases.at("perm").at(-1)->getAlias(), "Permeability");
    EXPECT_EQ(d->objectProperties.at("oname")->getTableName(), "geology.my_new_class");
    EXPECT_TRUE(d->subfeatureKinds.empty());

    // Public without any group: neither owner nor group.
    dia_addFeatureclass lonely(nullptr, CatalogWithSrs::groups({}), "alice");
    lonely.setClassName(QStringLiteral("x"));
    lonely.cbx_srs->selectItem(4L);
    lonely.cbx_public->setChecked(true);
    // There is no group to choose, so the owner is a null pointer even though the box is ticked;
    // code that takes the owner from a description has to allow for that. Once the box is cleared,
    // the user name given to the constructor becomes the owner, which gives alice.x.
    EXPECT_FALSE(lonely.GetFeatureClassDescription()->owner);
    lonely.cbx_public->setChecked(false);
    EXPECT_EQ(lonely.GetFeatureClassDescription()->getFullName(), "alice.x");
}

TEST(FeatureClassDialogTest, DefaultPropertiesStayAndNamesCountWithoutCase) {
    CatalogWithSrs setup;
    PrompterScope prompts;
    dia_addFeatureclass dialog(nullptr, CatalogWithSrs::groups({}), "alice");
    EXPECT_FALSE(dialog.btn_removeObjectProp->isEnabled());
    // ONAME differs from the default oname only in case and so adds nothing. Seven defaults and
    // unit make the eight counted below.
    prompts->dialogAnswers = {property("ONAME"), property("unit")};
    dialog.addFeatureProp();
    dialog.addFeatureProp();
    EXPECT_EQ(dialog.GetObjectProperties().size(), 8u);
    for (int row = 0; row < dialog.list_featureprops->count(); ++row) {
        dialog.list_featureprops->setCurrentRow(row);
        // The list rows and the vector from GetObjectProperties run in the same order, so one row
        // number serves for both.
        const std::string name = dialog.GetObjectProperties()[std::size_t(row)]->getName();
        EXPECT_EQ(dialog.btn_removeObjectProp->isEnabled(), name == "unit") << name;
    }
    // Removing with a default selected does nothing; "unit" goes.
    dialog.list_featureprops->setCurrentRow(0);
    dialog.removeObjectProp();
    EXPECT_EQ(dialog.GetObjectProperties().size(), 8u);
    // Looks for the row of unit by name, so the test does not depend on where the list puts a new
    // property.
    for (int row = 0; row < dialog.list_featureprops->count(); ++row)
        if (dialog.GetObjectProperties()[std::size_t(row)]->getName() == "unit") dialog.list_featureprops->setCurrentRow(row);
    dialog.removeObjectProp();
    EXPECT_EQ(names(dialog.GetObjectProperties()), kDefaults);
    // A refresh leaves nothing selected and the button off.
    dialog.cmbbx_geomtype->setCurrentIndex(1);
    EXPECT_FALSE(dialog.btn_removeObjectProp->isEnabled());
    // A user property named like a reserved one goes with the type change.
    dialog.cmbbx_geomtype->setCurrentIndex(7);
    prompts->dialogAnswers = {property("M_SEGY_SETTINGS", PropertyAlignments::Vertex, "kept alias")};
    dialog.addFeatureProp();
    dialog.cmbbx_geomtype->setCurrentIndex(0);
    EXPECT_EQ(names(dialog.GetObjectProperties()), kDefaults);
}

TEST(FeatureClassDialogTest, SubfeatureKindsAreManagedAndReachOnlyProfiles) {
    CatalogWithSrs setup;
    PrompterScope prompts;
    dia_addFeatureclass dialog(nullptr, CatalogWithSrs::groups({}), "alice");
    dialog.setClassName(QStringLiteral("sections"));
    dialog.cbx_srs->selectItem(4L);
    dialog.cmbbx_geomtype->setCurrentIndex(6);
    // Add the kind Horizon (a first attempt with the fixed row's name is refused).
    bool refused = false;
    // The two answers are nested and do not run one after the other: add() in the first opens the
    // dialog for the new kind, which takes the second answer while the first is still running.
    prompts->dialogAnswers = {[&](QDialog& d) {
                                  auto* manage = d.findChild<ManageSubfeaturesWidget*>();
                                  auto* table = manage->tableWidgetSubfeatures;
                                  // A profile starts with one fixed kind, Position Line. It can be
                                  // selected, but it cannot be edited, and remove() leaves it in
                                  // the table.
                                  EXPECT_EQ(table->rowCount(), 1);
                                  table->setCurrentCell(0, 0);
                                  EXPECT_FALSE(manage->pushButtonEdit->isEnabled());
                                  manage->remove();
                                  EXPECT_EQ(table->rowCount(), 1);
                                  manage->add();
                                  return int(QDialog::Accepted);
                              },
                              [&](QDialog& d) {
                                  auto* define = d.findChild<DefineSubfeatureWidget*>();
                                  define->lineEditName->setText(QStringLiteral("Position Line"));
                                  refused = !define->inputValid() &&
                                            define->labelHint->text() == QStringLiteral("Name is already in use.");
                                  // The blanks around the name are cut off: the kind is stored as
                                  // "Horizon", as the check after the manager closes shows.
                                  define->lineEditName->setText(QStringLiteral(" Horizon "));
                                  EXPECT_TRUE(define->inputValid());
                                  // Index 1 is the point set, for which image data cannot be
                                  // allowed, so the check box has to go off with the choice.
                                  define->comboBoxType->setCurrentIndex(1);
                                  EXPECT_FALSE(define->checkBoxAllowImageData->isEnabled());
                                  return int(QDialog::Accepted);
                              }};
    dialog.manageSubfeatures();
    EXPECT_TRUE(refused);
    ASSERT_EQ(dialog.subfeatures().size(), 2u);
    EXPECT_EQ(dialog.subfeatures()[1].name, "Horizon");
    EXPECT_EQ(dialog.subfeatures()[1].geometryType, GeometryTypes::PointSet);
    // Horizon gets a property, then is renamed to Top while current: its list follows.
    dialog.cbmbx_subType->setCurrentIndex(2);
    prompts->dialogAnswers = {property("dip")};
    dialog.addFeatureProp();
    prompts->dialogAnswers = {[](QDialog& d) {
                                  auto* manage = d.findChild<ManageSubfeaturesWidget*>();
                                  // Row 0 is the fixed kind, row 1 is Horizon. edit() opens the
                                  // second dialog of the queue, nested as before.
                                  manage->tableWidgetSubfeatures->setCurrentCell(1, 0);
                                  manage->edit();
                                  return int(QDialog::Accepted);
                              },
                              [](QDialog& d) {
                                  d.findChild<DefineSubfeatureWidget*>()->lineEditName->setText(QStringLiteral("Top"));
                                  return int(QDialog::Accepted);
                              }};
    dialog.manageSubfeatures();
    EXPECT_EQ(dialog.cbmbx_subType->currentText(), QStringLiteral("Top"));
    // The single entry is dip. The class's own list would show at least the seven defaults, so
    // this also tells that the box has not fallen back to the class.
    EXPECT_EQ(dialog.list_featureprops->count(), 1);
    auto d = dialog.GetFeatureClassDescription();
    ASSERT_EQ(d->subfeatureKinds.size(), 2u);
    EXPECT_TRUE(d->subfeatureKinds[0]->positionLine);
    // dip has gone to the kind that was chosen when it was added, while m_subfeature_kind belongs
    // to the class itself.
    EXPECT_TRUE(d->subfeatureKinds[1]->objectProperties.contains("dip"));
    EXPECT_TRUE(d->objectProperties.contains("m_subfeature_kind"));
    // A cancelled manager changes nothing; leaving Profile keeps the kinds out of the description.
    dialog.manageSubfeatures();
    EXPECT_EQ(dialog.subfeatures().size(), 2u);
    dialog.cmbbx_geomtype->setCurrentIndex(1);
    d = dialog.GetFeatureClassDescription();
    EXPECT_TRUE(d->subfeatureKinds.empty());
    EXPECT_FALSE(d->objectProperties.contains("m_subfeature_kind"));
    // The dialog keeps the kinds through the change of type and only the description leaves them
    // out, so switching back to Profile brings them up again.
    EXPECT_EQ(dialog.subfeatures().size(), 2u);
    dialog.cmbbx_geomtype->setCurrentIndex(6);
    // A fixed size before the grab, since the number of rows seen in the list depends on the
    // height of the window.
    dialog.resize(632, 648);
    QImage shot;
    saveScreenshot(dialog, QStringLiteral("featureclass_creation_dialog"), &shot);
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, dialog, *dialog.cmbbx_geomtype, dialog.cmbbx_geomtype->itemText(6)));
    // The property list shows its first rows by name (the rest lie below, to scroll to).
    EXPECT_GE(KYR::ClientGUI::testing::rowsShown(shot, dialog, *dialog.list_featureprops), 3);
    EXPECT_TRUE(KYR::ClientGUI::testing::showsCell(shot, dialog, *dialog.list_featureprops,
                                                   dialog.list_featureprops->model()->index(0, 0),
                                                   dialog.list_featureprops->item(0)->text()));
}

// Each block builds a dialog of its own, because the dialog looks at the template folder and at
// the catalog's switch while it is being constructed. The files and the catalog's state carry over
// from one block to the next, so the order of the blocks matters.
TEST(FeatureClassDialogTest, TemplatesAreWrittenListedSavedAndLoaded) {
    CatalogWithSrs setup;
    PrompterScope prompts;
    QDir folder = KYRDesktop::GetInstance()->GetUserDir(QStringLiteral("storedtemplates"), true);
    // The first block needs the folder to be absent and not merely empty; an empty folder is the
    // case of the second block.
    folder.removeRecursively();
    // Other tests expect a user folder without templates.
    struct Cleanup {
        QDir dir;
        // Done in a destructor so that the folder also goes when an ASSERT leaves the test early.
        ~Cleanup() { dir.removeRecursively(); }
    } cleanup{folder};
    const QString builtIn = folder.absolutePath() + QStringLiteral("/textured_line.fcdxml");
    {
        // Setting false and no folder: the row is hidden and nothing written.
        dia_addFeatureclass dialog(nullptr, CatalogWithSrs::groups({}), "alice");
        EXPECT_FALSE(dialog.comboBox_storedTemplates->isVisibleTo(&dialog));
        EXPECT_FALSE(QFile::exists(builtIn));
    }
    {
        // Setting false and an empty folder: the built-in one is written and is the only entry.
        ASSERT_TRUE(QDir().mkpath(folder.absolutePath()));
        dia_addFeatureclass dialog(nullptr, CatalogWithSrs::groups({}), "alice");
        ASSERT_EQ(dialog.comboBox_storedTemplates->count(), 1);
        // -1 means that nothing is chosen yet. If entry 0 were preselected, setting index 0 would
        // be no change, and QComboBox sends no signal for that.
        EXPECT_EQ(dialog.comboBox_storedTemplates->currentIndex(), -1);
        EXPECT_TRUE(QFile::exists(builtIn));
    }
    {
        // Setting true: rewritten on every opening. Choosing it fills the form.
        QFile::remove(builtIn);
        Catalog::getInstance()->setReplaceStoredTemplateFiles(true);
        dia_addFeatureclass dialog(nullptr, CatalogWithSrs::groups({"EVERYBODY"}), "alice");
        EXPECT_TRUE(QFile::exists(builtIn));
        // Chosen before the template is loaded; the check for 4 below shows that the choice
        // survives the loading.
        dialog.cbx_srs->selectItem(4L);
        dialog.comboBox_storedTemplates->setCurrentIndex(0);
        EXPECT_EQ(dialog.GetClassName(), QStringLiteral("textured_line"));
        EXPECT_EQ(dialog.GetGeometryType(), GeometryTypes::MultiLine);
        EXPECT_TRUE(dialog.cbx_public->isChecked());
        EXPECT_EQ(dialog.GetVisibiltyGroupName(), "EVERYBODY");
        // Twelve is five more than the seven defaults.
        EXPECT_EQ(dialog.GetObjectProperties().size(), 12u);
        EXPECT_TRUE(dialog.GetSimplexProperties().empty());
        EXPECT_EQ(dialog.GetSRSId(), 4);
        // The blocks below open dialogs with the switch off again; at the end of the test the
        // destructor of setup turns it on.
        Catalog::getInstance()->setReplaceStoredTemplateFiles(false);
    }
    QTemporaryDir dir;
    const QString saved = dir.path() + QStringLiteral("/profile.fcdxml");
    {
        // Saving with an empty name asks for no file.
        dia_addFeatureclass dialog(nullptr, CatalogWithSrs::groups({"geology"}), "alice");
        EXPECT_THROW(dialog.SaveTemplateToFileFromDialog(), ex::KYRRuntimeException);
        EXPECT_TRUE(prompts->files.empty());
        dialog.setClassName(QStringLiteral("Sections"));
        dialog.cbx_srs->selectItem(4L);
        dialog.cbx_public->setChecked(true);
        dialog.cmbbx_geomtype->setCurrentIndex(6);
        prompts->dialogAnswers = {property("dip")};
        dialog.addFeatureProp();
        prompts->fileAnswers = {saved};
        dialog.SaveTemplateToFileFromDialog();
        ASSERT_TRUE(QFile::exists(saved));
    }
    {
        dia_addFeatureclass dialog(nullptr, CatalogWithSrs::groups({"geology"}), "alice");
        // Moved off its first entry before loading and still on 1 afterwards, so loading a
        // template leaves the Z axis domain as the user has set it.
        dialog.cmbbx_zAxisDomain->setCurrentIndex(1);
        prompts->fileAnswers = {saved};
        dialog.LoadTemplateFromFileOpenDialog();
        // Typed as "Sections" in the block above; the name comes back from the file in its
        // normalised form.
        EXPECT_EQ(dialog.GetClassName(), QStringLiteral("sections"));
        EXPECT_EQ(dialog.GetGeometryType(), GeometryTypes::Profile);
        EXPECT_EQ(dialog.GetVisibiltyGroupName(), "geology");
        EXPECT_TRUE(names(dialog.GetObjectProperties()).contains("dip"));
        EXPECT_TRUE(names(dialog.GetObjectProperties()).contains("m_subfeature_kind"));
        // No kind was added before saving, so the single one is the fixed position line of a
        // profile.
        ASSERT_EQ(dialog.subfeatures().size(), 1u);
        EXPECT_TRUE(dialog.subfeatures()[0].positionLine);
        EXPECT_EQ(dialog.cmbbx_zAxisDomain->currentIndex(), 1);
    }
    {
        // Two definitions: the chooser repeats until exactly one is checked; cancel changes nothing.
        auto list = Serializer::FeatureClassDescsFromFile(saved.toStdString());
        // Has to be a clone: the list holds pointers, and renaming the first element itself would
        // give two entries called other.
        auto second = list->front()->clone();
        second->name = "other";
        list->push_back(second);
        const QString two = dir.path() + QStringLiteral("/two.fcdxml");
        Serializer::FeatureClassDescsToFile(two.toStdString(), list);
        dia_addFeatureclass dialog(nullptr, CatalogWithSrs::groups({}), "alice");
        int shown = 0;
        // Makes an answer for the chooser. 0 or 1 ticks that row, 2 ticks both and -1 ticks none;
        // 2 is free for this because the file has only two definitions. Each answer counts itself
        // in shown.
        auto answer = [&shown](int check) {
            return [&shown, check](QDialog& d) {
                ++shown;
                // An unchecked cast, so this answer may be queued only where the chooser is the
                // next dialog to open.
                auto* w = static_cast<SelectFeatureClassDetailedDescDialog&>(d).mainwidget();
                for (int row = 0; row < w->featureClassList->count(); ++row) {
                    auto* item = w->featureClassList->item(row);
                    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                    // Rows that are not wanted are cleared explicitly, so the outcome does not
                    // depend on what the chooser ticks at the start.
                    item->setCheckState((check == 2 || check == row) ? Qt::Checked : Qt::Unchecked);
                }
                return int(QDialog::Accepted);
            };
        };
        // None ticked, then both, then cancelled. The first two are accepted but bring the chooser
        // up again, the third ends it, which makes three showings.
        prompts->dialogAnswers = {answer(-1), answer(2), [&shown](QDialog&) {
                                      ++shown;
                                      return int(QDialog::Rejected);
                                  }};
        dialog.LoadTemplateFromFile(two);
        EXPECT_EQ(shown, 3);
        EXPECT_EQ(dialog.GetClassName(), QString());
        prompts->dialogAnswers = {answer(0)};
        dialog.LoadTemplateFromFile(two);
        // Row 0 was ticked and gives other, although that definition stands second in the file.
        // The chooser has an order of its own, so rows must not be taken for positions in the
        // file.
        EXPECT_EQ(dialog.GetClassName(), QStringLiteral("other"));
    }
}

// Follows the main window's message box logger from the outer dialog into a nested one and back.
// Closing the inner dialog has to bring back the outer one's level and must not mute the logger;
// muting is for the moment when the last dialog that counts is gone.
TEST(FeatureClassDialogTest, ANestedDialogClosingKeepsTheMessageBoxesOnAtTheOuterLevel) {
    CatalogWithSrs setup;
    QtClientMainWindow window;
    Catalog::getInstance()->setMainWidget(&window);
    auto* logger = window.getMessageBoxLogger();
    ASSERT_TRUE(logger);
    // The count is shared by the whole process, so the test compares with the value found here and
    // does not assume 0.
    const int before = KYRDialog::messageBoxLoggerCount();
    {
        dia_addFeatureclass dialog(&window, CatalogWithSrs::groups({}), "alice");
        EXPECT_EQ(KYRDialog::messageBoxLoggerCount(), before + 1);
        EXPECT_FALSE(logger->isMuted());
        EXPECT_EQ(logger->getLogLevel(), int(KYR::Utils::LOG_ERROR));
        {
            // While this dialog lives the level is warning instead of error. Its destructor, at
            // the end of the block, is what has to put error back.
            KYRDialog nested(&dialog, KYRDialog::DefaultButtons, true);
            EXPECT_EQ(logger->getLogLevel(), int(KYR::Utils::LOG_WARNING));
        }
        EXPECT_FALSE(logger->isMuted());
        EXPECT_EQ(logger->getLogLevel(), int(KYR::Utils::LOG_ERROR));
    }
    EXPECT_EQ(KYRDialog::messageBoxLoggerCount(), before);
    if (before == 0) {
        EXPECT_TRUE(logger->isMuted());
    }
    // The window is a local of this test and is destroyed on return, so the catalog must not go on
    // pointing to it.
    Catalog::getInstance()->setMainWidget(nullptr);
}

TEST(FeatureClassDialogTest, TheFormHoldsItsControlsInPlaceAndInTabOrder) {
    using KYR::ClientGUI::testing::expectControls;
    CatalogWithSrs setup;
    dia_addFeatureclass dialog(nullptr, CatalogWithSrs::groups({}), "alice");
    EXPECT_EQ(dialog.objectName(), QStringLiteral("dialog_addFeatureClass"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Add Feature class"));
    EXPECT_EQ(dialog.size(), QSize(632, 648));
    EXPECT_TRUE(dialog.isSizeGripEnabled());
    EXPECT_FALSE(dialog.windowIcon().isNull());
    // Each row gives object name, class, text and place. "box 1" is the second item of a box
    // layout; "grid 1,0 3x1" is row 1, column 0, spanning three rows and one column, which is why
    // the add and remove buttons can stand beside a list at 1,1 and 2,1. Without a span the item
    // fills one cell.
    expectControls(dialog, {
        {"label_storedTemplates", "QLabel", "Stored Templates", "box 0"},
        {"comboBox_storedTemplates", "QComboBox", "", "box 1"},
        {"hline_storedTemplates", "QFrame", "", "box 1"},
        {"edt_classname", "QLineEdit", "", "grid 0,1 1x2"},
        {"cbx_public", "QCheckBox", "make public for group", "grid 1,1"},
        {"cmbx_group", "QComboBox", "", "grid 1,2"},
        {"cmbbx_geomtype", "QComboBox", "", "grid 2,1 1x2"},
        {"cbx_srs", "KYR::ClientGUI::SRSCombobox", "", "grid 3,1 1x2"},
        {"cmbbx_zAxisDomain", "QComboBox", "", "grid 4,1 1x2"},
        {"cmbbx_tag", "QComboBox", "", "grid 5,1 1x2"},
        {"cbx_texture", "QCheckBox", "Textured Geometry", "grid 6,1 1x2"},
        {"cbmbx_subType", "QComboBox", "", "grid 7,1"},
        {"pushButtonManageSubfeatures", "QPushButton", "Manage Subfeatures", "grid 7,2"},
        {"list_featureprops", "QListWidget", "", "grid 1,0 3x1"},
        {"btn_addFeatureProp", "QPushButton", "&add", "grid 1,1"},
        {"btn_removeObjectProp", "QPushButton", "&remove", "grid 2,1"},
        {"list_simplexprops", "QListWidget", "", "grid 1,0 3x1"},
        {"btn_addSimplexProp", "QPushButton", "a&dd", "grid 1,1"},
        {"btn_removeSimplexProp", "QPushButton", "r&emove", "grid 2,1"},
        {"pushButton_loadTemplate", "QPushButton", "Restore from template ...", "box 0"},
        {"pushButton_saveTemplate", "QPushButton", "Save as template ...", "box 1"},
        {"buttonBox", "QDialogButtonBox", "", "box 3"},
    });
    EXPECT_EQ(dialog.label_subType->text(), QStringLiteral("Subfeature"));
    EXPECT_EQ(KYR::ClientGUI::testing::placeOf(dialog.label_subType), QStringLiteral("grid 7,0"));
    // findChildren searches the whole tree below the dialog. The texts are sorted, and the
    // expected list is written in sorted order, so that the order of creation does not matter; an
    // additional label fails as much as a missing one.
    QStringList labels;
    for (auto* label : dialog.findChildren<QLabel*>()) labels << label->text();
    labels.sort();
    EXPECT_EQ(labels.join(QLatin1Char('|')).toStdString(), (QStringList{"Class name", "Feature properties", "Geometry type", "SRS", "Select no SRS:", "Semantics",
                                   "Simplex properties", "Stored Templates", "Subfeature", "Texture", "Visibility",
                                   "Z-Axis Domain"}).join(QLatin1Char('|')).toStdString());
    // The two list panes share the vertical splitter, the feature properties above.
    auto* splitter = qobject_cast<QSplitter*>(dialog.list_featureprops->parentWidget()->parentWidget());
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->orientation(), Qt::Vertical);
    EXPECT_EQ(splitter->indexOf(dialog.list_simplexprops->parentWidget()), 1);
    EXPECT_TRUE(dialog.list_featureprops->toolTip().contains(QStringLiteral("object level")));
    EXPECT_TRUE(dialog.list_simplexprops->toolTip().contains(QStringLiteral("cell/simplex level")));
    EXPECT_TRUE(dialog.cbx_public->toolTip().contains(QStringLiteral("other users of your group")));
    EXPECT_EQ(dialog.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(dialog.cmbbx_zAxisDomain->itemText(0), QStringLiteral("Height"));
    EXPECT_EQ(dialog.cmbbx_zAxisDomain->itemText(1), QStringLiteral("Time"));
    // The choice of group follows the public box: off while the class is private, on as soon as
    // the box is ticked.
    EXPECT_FALSE(dialog.cmbx_group->isEnabled());
    dialog.cbx_public->setChecked(true);
    EXPECT_TRUE(dialog.cmbx_group->isEnabled());
    EXPECT_EQ(KYR::ClientGUI::testing::tabOrder(dialog),
              "comboBox_storedTemplates edt_classname cbx_public cmbx_group cmbbx_geomtype cbx_srs cmbbx_zAxisDomain "
              "cmbbx_tag cbx_texture cbmbx_subType pushButtonManageSubfeatures list_featureprops btn_addFeatureProp "
              "btn_removeObjectProp list_simplexprops btn_addSimplexProp btn_removeSimplexProp pushButton_loadTemplate "
              "pushButton_saveTemplate");
}
