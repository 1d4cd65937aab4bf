/*
 * Drives a dialog that edits the definition of a feature class and turns the form into a
 * FeatureClassDetailedDesc, or fills the form from one read out of an .fcdxml template. The root
 * class and the subfeature kinds keep separate property and alias lists, and the kind box decides
 * which set the list views and the add and remove buttons work on. Edits change those shared lists
 * directly; the views are then rebuilt and the remove buttons recomputed. The geometry type and
 * the texture box add and drop fixed properties in the root lists. GetFeatureClassDescription
 * checks and gathers the whole form: accept runs it as validation, and template saving runs it to
 * get what is written.
 */
#include "kyr_gui/feature_classes/featureclass_dialogs.h"

#include "kyr_gui/frame/application.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/feature_classes/fcd_import.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/feature_classes/object_property_widgets.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/feature_classes/subfeature_dialogs.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/serializer.h"
#include "kyr_api-3/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using Geometry::GeometryTypes;
using Geometry::PropertyAlignments;
using Utils::Console;

namespace {

// Serves both as the key stored in the kind box and as the source text for its translated label.
// Code compares the key, so the choice of list does not depend on the interface language.
const char* const kRootClass = "Root class";
const char* const kPositionLine = "Position Line";

// Looks texts up in a fixed translation context, so changing the context string would detach these
// texts from their existing translations.
QString trForm(const char* text) { return QCoreApplication::translate("dialog_addFeatureClass", text); }

// Builds a descriptor before the class name is known. The table name is written later, by
// GetFeatureClassDescription or GenerateDefaultTemplates, once the full name can be formed.
ObjectPropertyDescPtr objectProperty(const std::string& name, DataType type, bool notNull = false) {
    return ObjectPropertyDescPtr(new ObjectPropertyDesc(name, "", type, 1, notNull, "", -1, kInvalidId));
}

// Vertex alignment lets the generated trace and texture properties pass the alignment check in
// GetFeatureClassDescription, which rejects cell alignment for the geometry types that receive
// them.
SimplexPropertyDescPtr simplexProperty(const std::string& name, DataType type) {
    SimplexPropertyDescPtr p(new SimplexPropertyDesc);
    p->name = name;
    p->type = type;
    p->alignment = PropertyAlignments::Vertex;
    return p;
}

// Pairs a geometry type with the type whose icon stands for it. The two differ for the SEG-Y rows:
// Segy2D borrows the MultiLine icon and Segy3D the Voxet icon.
struct GeometryEntry {
    GeometryTypes type;
    GeometryTypes icon;
};
// The geometry types of the type box, in its order.
const GeometryEntry kGeometryEntries[] = {
    {GeometryTypes::PointSet, GeometryTypes::PointSet},   {GeometryTypes::MultiLine, GeometryTypes::MultiLine},
    {GeometryTypes::Tin, GeometryTypes::Tin},             {GeometryTypes::Tetrahedral, GeometryTypes::Tetrahedral},
    {GeometryTypes::Voxet, GeometryTypes::Voxet},         {GeometryTypes::SGrid, GeometryTypes::SGrid},
    {GeometryTypes::Profile, GeometryTypes::Profile},     {GeometryTypes::Segy2D, GeometryTypes::MultiLine},
    {GeometryTypes::Segy3D, GeometryTypes::Voxet},        {GeometryTypes::ElevationGrid, GeometryTypes::ElevationGrid},
};
// Kept as int so that it compares directly with Qt's combo box indexes. With ten entries the valid
// rows are 0 to 9, and -1 means that nothing is selected.
constexpr int kGeometryEntryCount = int(std::size(kGeometryEntries));

// These names must match the ones onGeometryTypeChanged inserts for the SEG-Y types. A name added
// there but not here would stay in the root list after the user switches to another geometry type.
const char* const kSegyObjectProperties[] = {"m_trace_max_length", "m_sample_interval", "m_text_header",
                                             "m_binary_header", "m_segy_settings"};

// Relies on emplace doing nothing when the key is already present, so a property of that name
// which the user or a template put in the list keeps its own settings.
template <typename Map>
void insertKeepingExisting(Map& map, const typename Map::mapped_type& value) {
    map.emplace(value->getName(), value);
}

}  // namespace

// ---- construction --------------------------------------------------------------------------------

dia_addFeatureclass::dia_addFeatureclass(QWidget* parent, boost::shared_ptr<boost::ptr_vector<Group>> groups,
                                         std::string owner)
    : QDialog(parent),
      objectProperties(new ObjectPropertyDescList(GetDefaultFeatureProperties())),
      simplexProperties(new SimplexPropertyDescList),
      objectPropertyAliases(new PropertyAliasesByName),
      simplexPropertyAliases(new PropertyAliasesByName),
      ownerName(std::move(owner)) {
    // The widgets must exist before anything else here runs. setupSubfeature then has to come
    // before the list updates, since those ask the kind box which property list to show.
    setupUi(this);
    connectForm();
    setupSubfeature();
    std::vector<Group> groupList;
    // A null group pointer is accepted and gives an empty group box, in which case
    // GetVisibiltyGroup returns null.
    if (groups) {
        for (const auto& g : *groups) groupList.push_back(g);
    }
    // Must be filled before setupGroupList, which adds one box row per item. GetVisibiltyGroup
    // later uses the row number as an index into this same vector.
    groupItems = GroupItemsFromGroups(groupList);
    setupGroupList();
    setupGeometryTypeList();
    update_objectProp_listview();
    update_simplexProp_listview();
    setEnableRemoveObjectProp();
    setEnableRemoveSimplexProp();
    cbx_srs->setSRSList(Catalog::getInstance()->getSrsList());
    cmbbx_tag->clear();
    cmbbx_tag->addItem(trForm("Default"), int(FeatureClassTag::Default));
    cmbbx_tag->addItem(trForm("Shapefile collection"), int(FeatureClassTag::ShapefileCollection));
    // The geometry box was filled before its change signal is connected below, so
    // onGeometryTypeChanged has not run yet. The subfeature controls are therefore hidden by hand
    // to suit the initial row 0, PointSet.
    label_subType->hide();
    cbmbx_subType->hide();
    pushButtonManageSubfeatures->hide();
    // Connected after the boxes are filled, so that the first rows becoming current do not run
    // these handlers while the form is still being built.
    connect(cbmbx_subType, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { onSubfeatureKindChanged(); });
    connect(cmbbx_geomtype, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { onGeometryTypeChanged(index); });
    connect(cbx_texture, &QCheckBox::toggled, this, [this](bool on) { onTextureToggled(on); });
    connect(pushButtonManageSubfeatures, &QPushButton::clicked, this, &dia_addFeatureclass::manageSubfeatures);
    templatesReady = false;
    refreshStoredTemplates();
    // Comes last so that an exception earlier in the constructor cannot leave the logger switched
    // on: the destructor, which switches it off, does not run for an object whose construction
    // failed.
    KYRDialog::SetMessageBoxLoggerActive(true, Utils::LOG_ERROR);
}

dia_addFeatureclass::~dia_addFeatureclass() { KYRDialog::SetMessageBoxLoggerActive(false, Utils::LOG_ERROR); }

void dia_addFeatureclass::connectForm() {
    connect(cbx_public, &QCheckBox::toggled, cmbx_group, &QWidget::setEnabled);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &dia_addFeatureclass::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &dia_addFeatureclass::reject);
    connect(btn_addFeatureProp, &QPushButton::clicked, this, &dia_addFeatureclass::addFeatureProp);
    connect(btn_removeObjectProp, &QPushButton::clicked, this, &dia_addFeatureclass::removeObjectProp);
    connect(btn_addSimplexProp, &QPushButton::clicked, this, &dia_addFeatureclass::addSimplexProp);
    connect(btn_removeSimplexProp, &QPushButton::clicked, this, &dia_addFeatureclass::removeSimplexProp);
    // The returned iterator is ignored here; the call is made for its side effect of enabling or
    // disabling the remove button.
    connect(list_featureprops, &QListWidget::itemSelectionChanged, this, [this] { setEnableRemoveObjectProp(); });
    connect(list_simplexprops, &QListWidget::itemSelectionChanged, this, [this] { setEnableRemoveSimplexProp(); });
    connect(pushButton_saveTemplate, &QPushButton::clicked, this, &dia_addFeatureclass::SaveTemplateToFileFromDialog);
    connect(pushButton_loadTemplate, &QPushButton::clicked, this,
            &dia_addFeatureclass::LoadTemplateFromFileOpenDialog);
    connect(comboBox_storedTemplates, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &dia_addFeatureclass::fillFromStoredTemplate);
}

void dia_addFeatureclass::setupSubfeature() {
    // The item text is translated while the item data holds the fixed key that currentKind reads.
    // As the first row of an empty box it also becomes the current one, so the dialog starts on
    // the root class.
    cbmbx_subType->addItem(trForm(kRootClass), QString::fromLatin1(kRootClass));
    cbmbx_subType->addItem(QString::fromLatin1(kPositionLine), QString::fromLatin1(kPositionLine));
    // A kind needs an entry in all four maps, because the getters for the current kind use at()
    // and throw when the key is missing.
    subFeatureAttributesByKind[kPositionLine].reset(new ObjectPropertyDescList);
    subFeaturePropertiesByKind[kPositionLine].reset(new SimplexPropertyDescList);
    subFeatureAttributesAliasesByKind[kPositionLine].reset(new PropertyAliasesByName);
    subFeaturePropertyAliasesByKind[kPositionLine].reset(new PropertyAliasesByName);
    SubfeatureKind kind;
    kind.name = kPositionLine;
    kind.geometryType = GeometryTypes::MultiLine;
    kind.required = true;
    kind.positionLine = true;
    kind.imageData = true;
    subfeatureKinds.push_back(kind);
}

void dia_addFeatureclass::setupGroupList() {
    cmbx_group->clear();
    for (const auto& item : groupItems) cmbx_group->addItem(item->ToString());
}

void dia_addFeatureclass::setupGeometryTypeList() {
    cmbbx_geomtype->clear();
    // Rows are added in table order, which GetGeometryType and setGeometryType depend on when they
    // translate between row and type. onGeometryTypeChanged goes further and switches on literal
    // row numbers, so reordering the table means changing those cases too.
    for (const auto& entry : kGeometryEntries) {
        cmbbx_geomtype->addItem(GeometryType2Icon(entry.icon), GeometryType2Str(entry.type));
    }
    cmbbx_geomtype->setCurrentIndex(0);
}

// ---- kinds and lists -----------------------------------------------------------------------------

std::string dia_addFeatureclass::currentKind() const {
    const QVariant data = cbmbx_subType->currentData();
    return data.isValid() ? ToStdString(data.toString()) : std::string(kRootClass);
}

// Returns the live shared list and not a copy, so what callers add or erase is what ends up in the
// description. A kind in the box that has no map entry makes at() throw std::out_of_range, which
// is why code that changes the kinds must keep box and maps in step.
ObjectPropertyDescListPtr dia_addFeatureclass::GetObjectPropertiesForCurrentKind() const {
    const auto kind = currentKind();
    return kind == kRootClass ? objectProperties : subFeatureAttributesByKind.at(kind);
}

SimplexPropertyDescListPtr dia_addFeatureclass::GetSimplexPropertiesForCurrentKind() const {
    const auto kind = currentKind();
    return kind == kRootClass ? simplexProperties : subFeaturePropertiesByKind.at(kind);
}

PropertyAliasesByNamePtr dia_addFeatureclass::GetObjectPropertyAliasesForCurrentKind() const {
    const auto kind = currentKind();
    return kind == kRootClass ? objectPropertyAliases : subFeatureAttributesAliasesByKind.at(kind);
}

PropertyAliasesByNamePtr dia_addFeatureclass::GetSimplexPropertyAliasesForCurrentKind() const {
    const auto kind = currentKind();
    return kind == kRootClass ? simplexPropertyAliases : subFeaturePropertyAliasesByKind.at(kind);
}

namespace {
// Looks up with find because most properties need no alias entry; a missing name yields an empty
// map and nothing is inserted into the alias list.
PropertyAliasMap aliasesFor(const PropertyAliasesByName& all, const std::string& name) {
    auto found = all.find(name);
    return found == all.end() ? PropertyAliasMap() : found->second;
}
}  // namespace

void dia_addFeatureclass::update_objectProp_listview() {
    list_featureprops->clear();
    const auto list = GetObjectPropertiesForCurrentKind();
    const auto aliases = GetObjectPropertyAliasesForCurrentKind();
    for (const auto& entry : *list) {
        const ObjectPropertyDescPtr& property = entry.second;
        if (!property) continue;
        const PropertyAliasMap propertyAliases = aliasesFor(*aliases, entry.first);
        // The referenced column is passed in per row and is a null pointer for a property that
        // refers to none, so both cases share the same rendering.
        auto addRow = [this, &property, &propertyAliases](const TableAttributeDescPtr& referenced) {
            QString toolTip;
            const QString text = RenderPropertyDescription(property, &toolTip, propertyAliases, nullptr, referenced);
            auto* item = new QListWidgetItem(text, list_featureprops);
            item->setToolTip(toolTip);
        };
        auto constrained = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(property);
        // A constrained property without source columns takes the plain branch and still gets one
        // row; looping over its empty column map would leave it out of the view.
        if (constrained && !constrained->sourceColumnDescs.empty()) {
            for (const auto& [column, desc] : constrained->sourceColumnDescs) addRow(desc);
        } else {
            addRow(TableAttributeDescPtr());
        }
    }
}

void dia_addFeatureclass::update_simplexProp_listview() {
    list_simplexprops->clear();
    const auto list = GetSimplexPropertiesForCurrentKind();
    const auto aliases = GetSimplexPropertyAliasesForCurrentKind();
    for (const auto& [name, property] : *list) {
        if (!property) continue;
        const PropertyAliasMap propertyAliases = aliasesFor(*aliases, name);
        auto* item = new QListWidgetItem(SimplexPropertyDisplayName(*property, propertyAliases), list_simplexprops);
        item->setToolTip(RenderSimplexPropertyDescription(*property, propertyAliases));
    }
    // An empty list is greyed out. This is set on each rebuild, so the view becomes usable again
    // as soon as a first property is added.
    list_simplexprops->setEnabled(!list->empty());
}

// Does two jobs: it sets the remove button and returns the entry to remove. With no usable
// selection it returns begin(), which may be a real entry, so callers must check the button state
// before acting on the iterator.
ObjectPropertyDescList::iterator dia_addFeatureclass::setEnableRemoveObjectProp() {
    auto list = GetObjectPropertiesForCurrentKind();
    const int row = list_featureprops->currentRow();
    // Qt can keep a current row that is no longer selected, for example after the user deselects
    // it, so both conditions are tested before the row counts as chosen.
    const bool selected = row >= 0 && list_featureprops->currentItem() && list_featureprops->currentItem()->isSelected();
    if (selected && row < int(list->size())) {
        auto it = std::next(list->begin(), row);
        if (!it->second) throw ex::KYRRuntimeException("bad pointer in this->objectProperties!", 1);
        // Default properties can be selected and viewed, but the button stays off for them.
        btn_removeObjectProp->setEnabled(!isDefaultProperty(it->second->getName()));
        return it;
    }
    btn_removeObjectProp->setEnabled(false);
    return list->begin();
}

// Works as setEnableRemoveObjectProp does, including the begin() result when nothing is selected,
// but has no default properties to protect.
SimplexPropertyDescList::iterator dia_addFeatureclass::setEnableRemoveSimplexProp() {
    auto list = GetSimplexPropertiesForCurrentKind();
    const int row = list_simplexprops->currentRow();
    const bool selected = row >= 0 && list_simplexprops->currentItem() && list_simplexprops->currentItem()->isSelected();
    if (selected && row < int(list->size())) {
        auto it = std::next(list->begin(), row);
        if (!it->second) throw ex::KYRRuntimeException("bad pointer in this->objectProperties!", 1);
        btn_removeSimplexProp->setEnabled(true);
        return it;
    }
    btn_removeSimplexProp->setEnabled(false);
    return list->begin();
}

void dia_addFeatureclass::addFeatureProp() {
    auto list = GetObjectPropertiesForCurrentKind();
    // The colour choice is passed as Disabled when the current list already holds a constrained
    // colour. The list is that of the current kind, so a root class colour does not affect a
    // subfeature.
    auto result = AddObjectPropertyCombinedWidget::getObjectProperty(hasConstrainedColor(*list) ? Disabled : Enabled, this);
    if (!result || !result->property) return;
    const std::string name = result->property->getName();
    // A name that is already in the list keeps its old property, as emplace does not overwrite.
    list->emplace(name, result->property);
    if (!result->aliases.empty()) GetObjectPropertyAliasesForCurrentKind()->emplace(name, result->aliases);
    update_objectProp_listview();
    setEnableRemoveObjectProp();
}

void dia_addFeatureclass::addSimplexProp() {
    auto list = GetSimplexPropertiesForCurrentKind();
    const auto type = GetGeometryType();
    // The form's geometry type and the properties already in the list narrow the alignments on
    // offer. The second argument is the alignment to suggest first: Cell for types that prefer it,
    // otherwise Vertex.
    auto result = AddFeaturePropertyWidget::getSimplexProperty(
        AddFeaturePropertyWidget::admittedAlignments(type, *list),
        AddFeaturePropertyWidget::prefersCellAlignment(type) ? PropertyAlignments::Cell : PropertyAlignments::Vertex,
        this);
    if (!result || !result->first) return;
    const std::string name = result->first->getName();
    list->emplace(name, result->first);
    // The widget hands back a single alias here, while the lists store a map of aliases per
    // property, so it is wrapped as a one-entry map under kOwnAliasKey.
    if (result->second) {
        PropertyAliasMap aliases;
        aliases[kOwnAliasKey] = result->second;
        GetSimplexPropertyAliasesForCurrentKind()->emplace(name, aliases);
    }
    update_simplexProp_listview();
    setEnableRemoveSimplexProp();
}

void dia_addFeatureclass::removeObjectProp() {
    auto list = GetObjectPropertiesForCurrentKind();
    if (!btn_removeObjectProp->isEnabled()) return;
    auto it = setEnableRemoveObjectProp();
    // The iterator alone does not prove a selection. With two properties and no selected row it is
    // begin(), not end(), and the disabled button is what stops the first property from being
    // removed.
    if (it == list->end() || !btn_removeObjectProp->isEnabled()) return;
    const std::string name = it->second->getName();
    GetObjectPropertyAliasesForCurrentKind()->erase(name);
    if (!isDefaultProperty(name)) list->erase(it);
    update_objectProp_listview();
    setEnableRemoveObjectProp();
}

void dia_addFeatureclass::removeSimplexProp() {
    auto list = GetSimplexPropertiesForCurrentKind();
    if (!btn_removeSimplexProp->isEnabled()) return;
    auto it = setEnableRemoveSimplexProp();
    if (it == list->end() || !btn_removeSimplexProp->isEnabled()) return;
    // The aliases go first because their key is read through the iterator, which the erase on the
    // next line invalidates.
    GetSimplexPropertyAliasesForCurrentKind()->erase(it->second->getName());
    list->erase(it);
    update_simplexProp_listview();
    setEnableRemoveSimplexProp();
}

// ---- geometry type, texture and kinds -------------------------------------------------------------

void dia_addFeatureclass::removeSpecialProperties() {
    for (const char* name : {"trace_data", "tex_u", "tex_v"}) simplexProperties->erase(name);
    for (const char* name : kSegyObjectProperties) objectProperties->erase(name);
    objectProperties->erase("m_subfeature_kind");
}

// Resets the form to a neutral state first and then adds what the new type needs. Row 6, Profile,
// gets the kind property and the subfeature controls; rows 7 and 8 get the SEG-Y properties; rows
// 0, 1, 2 and 9 may carry a texture.
void dia_addFeatureclass::onGeometryTypeChanged(int index) {
    removeSpecialProperties();
    label_subType->hide();
    cbmbx_subType->hide();
    pushButtonManageSubfeatures->hide();
    // Returns to the root class, so that the lists do not stay on a subfeature once the kind box
    // is hidden.
    cbmbx_subType->setCurrentIndex(0);
    cbx_texture->setEnabled(false);
    // Unchecking a checked box runs onTextureToggled at once, and that calls
    // removeSpecialProperties again. It must therefore happen before the switch; after it, the
    // SEG-Y or subfeature properties just inserted would be erased.
    cbx_texture->setChecked(false);
    switch (index) {
    case 0:
    case 1:
    case 2:
    case 9: cbx_texture->setEnabled(true); break;
    case 6:
        insertKeepingExisting(*objectProperties, objectProperty("m_subfeature_kind", DataType::Text, true));
        label_subType->show();
        cbmbx_subType->show();
        pushButtonManageSubfeatures->show();
        break;
    case 7:
    case 8:
        insertKeepingExisting(*objectProperties, objectProperty("m_trace_max_length", DataType::Int64));
        insertKeepingExisting(*objectProperties, objectProperty("m_sample_interval", DataType::Float));
        insertKeepingExisting(*objectProperties, objectProperty("m_text_header", DataType::Text));
        insertKeepingExisting(*objectProperties, objectProperty("m_binary_header", DataType::Text));
        insertKeepingExisting(*objectProperties, objectProperty("m_segy_settings", DataType::Text));
        // The two SEG-Y types store traces differently, so an older trace_data must be gone before
        // the insert, which would otherwise keep it. Row 7, Segy2D, gets FloatVector; row 8,
        // Segy3D, gets Float.
        simplexProperties->erase("trace_data");
        insertKeepingExisting(*simplexProperties,
                              simplexProperty("trace_data", index == 7 ? DataType::FloatVector : DataType::Float));
        break;
    default: break;
    }
    update_objectProp_listview();
    update_simplexProp_listview();
    setEnableRemoveObjectProp();
    setEnableRemoveSimplexProp();
}

// Starts from a clean state in both directions: checking inserts tex_u and tex_v, unchecking just
// leaves them erased. The broad removal fits because the box is enabled for geometry types that
// have no other special properties.
void dia_addFeatureclass::onTextureToggled(bool checked) {
    removeSpecialProperties();
    if (checked) {
        insertKeepingExisting(*simplexProperties, simplexProperty("tex_u", DataType::Double));
        insertKeepingExisting(*simplexProperties, simplexProperty("tex_v", DataType::Double));
    }
    update_objectProp_listview();
    update_simplexProp_listview();
    setEnableRemoveObjectProp();
    setEnableRemoveSimplexProp();
}

void dia_addFeatureclass::onSubfeatureKindChanged() {
    update_objectProp_listview();
    update_simplexProp_listview();
    setEnableRemoveObjectProp();
    setEnableRemoveSimplexProp();
}

// Rebuilds the kind box, the kind vector and the four maps from the edited rows. Each returned row
// carries its former name, by which its lists are carried over. For a kind renamed from "A" to
// "B", the lists under "A" are stored under "B" and nothing the user entered is lost. A kind
// absent from the result disappears together with its lists. Cancelling changes nothing.
void dia_addFeatureclass::manageSubfeatures() {
    std::vector<SubfeatureDataIn> rows;
    for (const auto& kind : subfeatureKinds) {
        rows.push_back({ToQString(kind.name), GeometryType2Str(kind.geometryType), kind.required,
                        kind.name == kPositionLine, kind.allowsImageData()});
    }
    auto result = ManageSubfeaturesWidget::getSubfeatureDefinitions(rows, this);
    if (!result) return;
    // Clearing and filling the box would fire onSubfeatureKindChanged while the maps still hold
    // the old names. Selecting a renamed kind at that point would make at() throw, so signals stay
    // off until maps and views agree with the box.
    const bool blocked = cbmbx_subType->blockSignals(true);
    const QString remembered = cbmbx_subType->currentText();
    cbmbx_subType->clear();
    cbmbx_subType->addItem(trForm(kRootClass), QString::fromLatin1(kRootClass));
    subfeatureKinds.clear();
    // The new maps are built beside the old ones because the old lists are still being looked up
    // by previous name. Writing in place would break a swap of two names.
    std::map<std::string, ObjectPropertyDescListPtr> objects;
    std::map<std::string, SimplexPropertyDescListPtr> simplexes;
    std::map<std::string, PropertyAliasesByNamePtr> objectAliases, simplexAliases;
    for (const auto& out : *result) {
        const std::string name = ToStdString(out.name);
        const std::string previous = ToStdString(out.previousName);
        // An empty previous name marks a newly added kind, which starts with empty lists. A
        // non-empty one must be a key of the current maps, as at() throws otherwise.
        if (!previous.empty()) {
            objects[name] = subFeatureAttributesByKind.at(previous);
            simplexes[name] = subFeaturePropertiesByKind.at(previous);
            objectAliases[name] = subFeatureAttributesAliasesByKind.at(previous);
            simplexAliases[name] = subFeaturePropertyAliasesByKind.at(previous);
        } else {
            objects[name].reset(new ObjectPropertyDescList);
            simplexes[name].reset(new SimplexPropertyDescList);
            objectAliases[name].reset(new PropertyAliasesByName);
            simplexAliases[name].reset(new PropertyAliasesByName);
        }
        SubfeatureKind kind;
        kind.name = name;
        kind.geometryType = Str2GeometryType(out.type);
        kind.required = out.required;
        // Derived from the name and not from the returned row, so a kind given another name loses
        // this mark.
        kind.positionLine = name == kPositionLine;
        kind.imageData = out.allowImageData;
        subfeatureKinds.push_back(kind);
        cbmbx_subType->addItem(out.name, out.name);
        // Follows the kind that was shown before, even under a new name. If it was removed or the
        // root class was shown, the box stays on row 0.
        if (remembered == out.previousName) cbmbx_subType->setCurrentIndex(cbmbx_subType->count() - 1);
    }
    subFeatureAttributesByKind = std::move(objects);
    subFeaturePropertiesByKind = std::move(simplexes);
    subFeatureAttributesAliasesByKind = std::move(objectAliases);
    subFeaturePropertyAliasesByKind = std::move(simplexAliases);
    // Called by hand because the blocked signals kept onSubfeatureKindChanged from doing it. It
    // has to follow the moves above, since the views read the new maps.
    update_objectProp_listview();
    update_simplexProp_listview();
    setEnableRemoveObjectProp();
    setEnableRemoveSimplexProp();
    cbmbx_subType->blockSignals(blocked);
}

// Replaces the kinds and leaves the four maps empty, so setSubfeatureProperties must follow before
// a subfeature is selected. The box is on the root class in between, which needs no map entry.
void dia_addFeatureclass::setSubfeatureKinds(const std::vector<SubfeatureKind>& kinds) {
    subfeatureKinds = kinds;
    subFeatureAttributesByKind.clear();
    subFeaturePropertiesByKind.clear();
    subFeatureAttributesAliasesByKind.clear();
    subFeaturePropertyAliasesByKind.clear();
    const bool blocked = cbmbx_subType->blockSignals(true);
    cbmbx_subType->clear();
    cbmbx_subType->addItem(trForm(kRootClass), QString::fromLatin1(kRootClass));
    for (const auto& kind : subfeatureKinds) cbmbx_subType->addItem(ToQString(kind.name), ToQString(kind.name));
    cbmbx_subType->blockSignals(blocked);
}

// Requires setSubfeatureKinds to have run, since it walks subfeatureKinds to fill gaps. The maps
// take over the caller's shared pointers, so later edits in the form change those same lists.
void dia_addFeatureclass::setSubfeatureProperties(const std::map<std::string, ObjectPropertyDescListPtr>& objectLists,
                                                  const std::map<std::string, SimplexPropertyDescListPtr>& simplexLists,
                                                  const std::map<std::string, PropertyAliasesByNamePtr>& objectAliases,
                                                  const std::map<std::string, PropertyAliasesByNamePtr>& simplexAliases) {
    subFeatureAttributesByKind = objectLists;
    subFeaturePropertiesByKind = simplexLists;
    subFeatureAttributesAliasesByKind = objectAliases;
    subFeaturePropertyAliasesByKind = simplexAliases;
    for (const auto& kind : subfeatureKinds) {
        // operator[] creates a null pointer for a missing kind, which the reset then replaces with
        // an empty list. Afterwards each known kind has a non-null list in all four maps, as the
        // view code dereferences them unchecked.
        if (!subFeatureAttributesByKind[kind.name]) subFeatureAttributesByKind[kind.name].reset(new ObjectPropertyDescList);
        if (!subFeaturePropertiesByKind[kind.name]) subFeaturePropertiesByKind[kind.name].reset(new SimplexPropertyDescList);
        if (!subFeatureAttributesAliasesByKind[kind.name])
            subFeatureAttributesAliasesByKind[kind.name].reset(new PropertyAliasesByName);
        if (!subFeaturePropertyAliasesByKind[kind.name])
            subFeaturePropertyAliasesByKind[kind.name].reset(new PropertyAliasesByName);
    }
}

// Null means leave the list as it is, whereas an empty vector clears it, default properties
// included. Null elements are skipped, and of two properties with the same name the first is kept.
void dia_addFeatureclass::setObjectProperties(const std::vector<ObjectPropertyDescPtr>* properties) {
    if (!properties) return;
    objectProperties->clear();
    for (const auto& p : *properties)
        if (p) objectProperties->emplace(p->getName(), p);
    update_objectProp_listview();
    setEnableRemoveObjectProp();
}

void dia_addFeatureclass::setSimplexProperties(const std::vector<SimplexPropertyDescPtr>* properties) {
    if (!properties) return;
    simplexProperties->clear();
    for (const auto& p : *properties)
        if (p) simplexProperties->emplace(p->getName(), p);
    update_simplexProp_listview();
    setEnableRemoveSimplexProp();
}

// ---- plain accessors ------------------------------------------------------------------------------

QString dia_addFeatureclass::GetClassName() const { return edt_classname->text(); }
void dia_addFeatureclass::setClassName(const QString& name) { edt_classname->setText(name); }

// Returns -1 when no reference system is selected; setSRSById takes the same value as "leave the
// selection alone".
long dia_addFeatureclass::GetSRSId() const {
    auto item = cbx_srs->getSelectedItem();
    return item ? long(item->id) : -1;
}

void dia_addFeatureclass::setSRSById(long id) {
    if (id != -1) cbx_srs->selectItem(id);
}

// Returns null when the class is not public or no valid group row is chosen. The pointer refers to
// a group held by groupItems, so it must not be kept beyond the life of those items.
const Group* dia_addFeatureclass::GetVisibiltyGroup() const {
    if (!cbx_public->isChecked()) return nullptr;
    const int index = cmbx_group->currentIndex();
    if (index < 0 || index >= int(groupItems.size())) return nullptr;
    return &groupItems[std::size_t(index)]->getGroup();
}

std::string dia_addFeatureclass::GetVisibiltyGroupName() const {
    const Group* group = GetVisibiltyGroup();
    return group ? group->getName() : std::string();
}

void dia_addFeatureclass::setVisibilityGroupName(const std::string& name) {
    if (name.empty()) {
        cbx_public->setChecked(false);
        return;
    }
    cbx_public->setChecked(true);
    // Compares with the text shown in the box, exactly and with case. A name that is not found
    // produces a warning and leaves the group row unchanged.
    const int at = cmbx_group->findText(ToQString(name), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at < 0) {
        Console::SendWarning("dia_addFeatureclass::setVisibilityGroupName: Visibility Group can be set correct. (Is the "
                             "current user really a member of the group \"" +
                             name + "\"?)");
        return;
    }
    cmbx_group->setCurrentIndex(at);
}

std::vector<ObjectPropertyDescPtr> dia_addFeatureclass::GetObjectProperties() const {
    std::vector<ObjectPropertyDescPtr> out;
    for (const auto& [name, p] : *objectProperties) out.push_back(p);
    return out;
}

std::vector<SimplexPropertyDescPtr> dia_addFeatureclass::GetSimplexProperties() const {
    std::vector<SimplexPropertyDescPtr> out;
    for (const auto& [name, p] : *simplexProperties) out.push_back(p);
    return out;
}

// Throws when no row is selected. For accept this turns into the message shown to the user.
GeometryTypes dia_addFeatureclass::GetGeometryType() const {
    const int index = cmbbx_geomtype->currentIndex();
    if (index < 0 || index >= kGeometryEntryCount) throw ex::KYRRuntimeException("Selected model unknown.", 1);
    return kGeometryEntries[index].type;
}

void dia_addFeatureclass::setGeometryType(GeometryTypes type) {
    int index = -1;
    for (int i = 0; i < kGeometryEntryCount; ++i)
        if (kGeometryEntries[i].type == type) index = i;
    if (index < 0) {
        // A type without a table entry is reported and shown as row 0, PointSet, so the box keeps
        // a valid selection.
        Console::SendWarning("dia_addFeatureclass::setGeometryType(): Undefined Geometry type.");
        index = 0;
    }
    cmbbx_geomtype->setCurrentIndex(index);
    cbmbx_subType->setCurrentIndex(0);
}

// The row number is cast straight to the enum, so the two rows of the box must stay in the order
// of the enum values 0 and 1.
ZAxisDomain dia_addFeatureclass::GetZAxisDomain() const {
    const int index = cmbbx_zAxisDomain->currentIndex();
    if (index != 0 && index != 1) throw ex::KYRRuntimeException("Selected model unknown.", 1);
    return ZAxisDomain(index);
}

std::set<FeatureClassTag> dia_addFeatureclass::GetTags() const {
    std::set<FeatureClassTag> tags{FeatureClassTag(cmbbx_tag->currentData().toInt())};
    // The box must be enabled as well as checked, so a checked but unavailable texture option adds
    // no tag.
    if (cbx_texture->isChecked() && cbx_texture->isEnabled()) tags.insert(FeatureClassTag::TexturedGeometry);
    return tags;
}

// ---- the description ------------------------------------------------------------------------------

FeatureClassDetailedDescPtr dia_addFeatureclass::GetFeatureClassDescription() {
    FeatureClassDetailedDescPtr d(new FeatureClassDetailedDesc);
    if (holdsOnlyBlanks(edt_classname->text())) throw ex::KYRRuntimeException("Please enter a class name!", 1);
    QString name = edt_classname->text().trimmed();
    // Outer blanks are trimmed first so that they do not turn into underscores, and a run of
    // blanks inside becomes a single one. The input "  My  Class 1 " becomes "My Class 1" with its
    // inner run intact, then "My_Class_1", and finally "my_class_1".
    name.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral("_"));
    if (name.isEmpty()) throw ex::KYRRuntimeException("Please enter a class name!", 1);
    name = name.toLower();
    edt_classname->setText(name);
    d->name = ToStdString(name);
    if (cbx_public->isChecked()) {
        if (const Group* group = GetVisibiltyGroup()) d->setGroup(*group);
    } else {
        d->owner.reset(new Owner(kInvalidId, Owner::USER, ownerName));
    }
    // Read after the name and the owner or group have been set, because the result is written into
    // the property descriptors as their table name.
    const std::string fullName = d->getFullName();
    auto srs = cbx_srs->getSelectedItem();
    if (!srs) throw ex::KYRRuntimeException("Please select an SRS!", 1);
    const GeometryTypes type = GetGeometryType();
    d->setGeomtype(type);
    d->setSrsRef(srs->getRef());
    for (auto& [key, p] : *objectProperties)
        if (p) p->setTableName(fullName);
    d->objectProperties = *objectProperties;
    int vertex = 0, cell = 0;
    for (auto& [key, p] : *simplexProperties) {
        if (!p) continue;
        p->setTableName(fullName);
        (p->getAlignment() == PropertyAlignments::Cell ? cell : vertex)++;
    }
    // Tetrahedral meshes may mix both alignments, so they skip the checks. SGrid accepts one
    // alignment at a time: two cell properties pass, one cell and one vertex property throw. Other
    // types must have no cell aligned property, so a Voxet with a single one is rejected.
    if (type != GeometryTypes::Tetrahedral) {
        if (cell > 0 && type != GeometryTypes::SGrid) {
            throw ex::KYRRuntimeException(ToStdString(GeometryType2Str(type)) + " can only have vertex aligned properties!",
                                          1);
        }
        if (type == GeometryTypes::SGrid && cell > 0 && vertex > 0) {
            throw ex::KYRRuntimeException(
                "Structured Grid cannot have both vertex and cell aligned properties!\nPlease choose one alignment for "
                "all properties!",
                1);
        }
    }
    d->simplexProperties = *simplexProperties;
    for (const auto& [key, aliases] : *objectPropertyAliases) d->objectPropertyAliases[key] = aliases;
    for (const auto& [key, aliases] : *simplexPropertyAliases) d->simplexPropertyAliases[key] = aliases;
    d->setZAxisDomain(GetZAxisDomain());
    d->setTags(GetTags());
    // Kinds stay in the dialog when the user switches to another geometry type, but are written
    // out for a Profile alone. Each is copied, and the lists held in the maps are put into the
    // copy, because the kind vector itself is not updated when properties are edited.
    if (type == GeometryTypes::Profile) {
        for (const auto& kind : subfeatureKinds) {
            SubfeatureKindPtr k(new SubfeatureKind(kind));
            if (auto it = subFeatureAttributesByKind.find(kind.name); it != subFeatureAttributesByKind.end() && it->second)
                k->objectProperties = *it->second;
            if (auto it = subFeaturePropertiesByKind.find(kind.name); it != subFeaturePropertiesByKind.end() && it->second)
                k->simplexProperties = *it->second;
            if (auto it = subFeatureAttributesAliasesByKind.find(kind.name);
                it != subFeatureAttributesAliasesByKind.end() && it->second)
                for (const auto& [key, aliases] : *it->second) k->objectPropertyAliases[key] = aliases;
            if (auto it = subFeaturePropertyAliasesByKind.find(kind.name);
                it != subFeaturePropertyAliasesByKind.end() && it->second)
                for (const auto& [key, aliases] : *it->second) k->simplexPropertyAliases[key] = aliases;
            d->subfeatureKinds.push_back(k);
        }
    }
    return d;
}

// The built description is thrown away; the call checks the input and normalises the name field.
// On failure the reason is shown and the dialog stays open with the user's entries, so Accepted is
// reported for a form that passed the checks.
void dia_addFeatureclass::accept() {
    try {
        (void)GetFeatureClassDescription();
    } catch (const std::exception& e) {
        // The input's own reason is shown below the text; a technical one goes under the details.
        const QString reason = ToQString(e.what());
        const bool technical = isTechnicalReason(reason);
        askUser(QMessageBox::Critical, this, trForm("Problem with input"), trForm("Problem with input"),
                QMessageBox::Ok, QMessageBox::NoButton, technical ? QString() : reason, technical ? reason : QString());
        return;
    }
    QDialog::done(QDialog::Accepted);
}

void dia_addFeatureclass::reject() { QDialog::done(QDialog::Rejected); }

// ---- templates ------------------------------------------------------------------------------------

void dia_addFeatureclass::SaveTemplateToFile(FeatureClassDetailedDescPtr fcDesc, QString fileName) {
    try {
        auto list = makeList<FeatureClassDetailedDesc>();
        list->push_back(fcDesc);
        Serializer::FeatureClassDescsToFile(ToStdString(fileName), list);
    } catch (const std::exception& e) {
        Console::SendError(std::string("Error while writing Feature Class Descriptions. Message: ") + e.what());
    }
}

// Builds a ready-made MultiLine class from the default properties plus image path, orientation and
// a few others, and writes it to the user's template folder. The returned item lets
// GetTemplateItems offer it without scanning the folder again.
std::vector<dia_addFeatureclass::TemplateItem> dia_addFeatureclass::GenerateDefaultTemplates() {
    FeatureClassDetailedDescPtr d(new FeatureClassDetailedDesc);
    d->name = "textured_line";
    d->owner.reset(new Group(kInvalidId, "EVERYBODY"));
    const std::string fullName = d->getFullName();
    d->setGeomtype(GeometryTypes::MultiLine);
    auto properties = GetDefaultFeatureProperties();
    for (const auto& p : {objectProperty("m_imagePath", DataType::Text), objectProperty("m_orient_x", DataType::Double),
                          objectProperty("m_orient_y", DataType::Double), objectProperty("m_orient_z", DataType::Double),
                          objectProperty("m_flipNormal", DataType::Bool), objectProperty("model_feature", DataType::Text)}) {
        // Default properties come first and win if a name occurs twice.
        properties.emplace(p->getName(), p);
    }
    for (auto& [key, p] : properties) p->setTableName(fullName);
    d->objectProperties = properties;
    QDir folder = KYRDesktop::GetInstance()->GetUserDir(QStringLiteral("storedtemplates"), true);
    const QString path = folder.absolutePath() + QStringLiteral("/textured_line.fcdxml");
    SaveTemplateToFile(d, path);
    return {TemplateItem{path, QStringLiteral("textured_line")}};
}

// Lists the template files sorted by name without regard to case. When the catalogue asks for it,
// the default template is rewritten before the scan, so the scan picks it up. An exception is
// logged at debug level and whatever was collected up to then is returned, so the dialog still
// opens.
std::vector<dia_addFeatureclass::TemplateItem> dia_addFeatureclass::GetTemplateItems() {
    std::vector<TemplateItem> items;
    try {
        if (Catalog::getInstance()->getReplaceStoredTemplateFiles()) (void)GenerateDefaultTemplates();
        QDir folder = KYRDesktop::GetInstance()->GetUserDir(QStringLiteral("storedtemplates"), false);
        folder.setNameFilters({QStringLiteral("*.fcdxml")});
        for (const QFileInfo& info : folder.entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase)) {
            // The shown name drops the last suffix only: "a.b.fcdxml" appears as "a.b".
            items.push_back({info.absoluteFilePath(), info.completeBaseName()});
        }
        // An empty folder is filled with the default template, so a first start already has
        // something to offer.
        if (items.empty()) return GenerateDefaultTemplates();
    } catch (const std::exception& e) {
        Console::SendDebug(std::string("dia_addFeatureclass::GetTemplateItems()") + e.what());
    }
    return items;
}

void dia_addFeatureclass::refreshStoredTemplates() {
    // Adding the first item to an empty box makes it current and fires fillFromStoredTemplate,
    // which would overwrite the form with that template. The flag suppresses this until the box is
    // complete.
    templatesReady = false;
    const auto items = GetTemplateItems();
    const bool any = !items.empty();
    label_storedTemplates->setVisible(any);
    comboBox_storedTemplates->setVisible(any);
    hline_storedTemplates->setVisible(any);
    if (any) {
        comboBox_storedTemplates->clear();
        for (const auto& item : items) comboBox_storedTemplates->addItem(item.name, item.path);
        // With nothing selected, picking the first template also counts as a change of index and
        // loads it.
        comboBox_storedTemplates->setCurrentIndex(-1);
    }
    templatesReady = true;
}

void dia_addFeatureclass::fillFromStoredTemplate(int storedTemplateIndex) {
    if (!templatesReady || storedTemplateIndex < 0 || storedTemplateIndex >= comboBox_storedTemplates->count()) return;
    LoadTemplateFromFile(comboBox_storedTemplates->itemData(storedTemplateIndex).toString());
}

void dia_addFeatureclass::LoadTemplateFromFileOpenDialog() {
    const QString file = chooseFile(FileRequest::OpenFile, this, trForm("Select Template File"), QString(),
                                    QStringLiteral("Feature Class Description Template (*.fcdxml)"));
    if (!file.isEmpty()) LoadTemplateFromFile(file);
}

// Replaces the form's contents with a description from a file. The user is asked to choose when
// the file holds several; failures, an empty file included, are reported to the console and do not
// reach the caller.
void dia_addFeatureclass::LoadTemplateFromFile(QString fileName) {
    try {
        auto definitions = Serializer::FeatureClassDescsFromFile(ToStdString(fileName));
        if (!definitions || definitions->empty()) throw ex::KYRRuntimeException("Nothing loaded. File was empty.", 1);
        FeatureClassDetailedDescPtr chosen;
        if (definitions->size() == 1) {
            chosen = definitions->front();
        } else {
            SelectFeatureClassDetailedDescDialog dialog(this);
            dialog.setStandardHint(SelectFeatureClassDetailedDescDialog::HintImportSingle);
            // Reopens the dialog until exactly one definition is selected; none or two leave
            // chosen null. Cancelling returns before the form has been touched.
            while (!chosen) {
                dialog.mainwidget()->setFeatureClassDetailedDescs(definitions);
                dialog.mainwidget()->validateForInsert();
                if (execDialog(dialog) != QDialog::Accepted) return;
                auto selected = dialog.mainwidget()->getSelected();
                if (selected && selected->size() == 1) chosen = selected->front();
            }
        }
        edt_classname->setText(ToQString(chosen->getName()));
        // Has to precede setObjectProperties and setSimplexProperties. A change of type runs
        // onGeometryTypeChanged, which erases and inserts special properties; loading the lists
        // afterwards replaces them with what the template holds.
        setGeometryType(chosen->getGeomtype());
        // A template without a reference system leaves the current choice in place.
        if (chosen->getSrsRef().isSet()) cbx_srs->selectItem(long(chosen->getSrsRef().id));
        // A template owned by a single user passes an empty name, which unchecks the public box.
        setVisibilityGroupName(chosen->owner && chosen->owner->getIsGroup() ? chosen->owner->getName() : std::string());
        std::vector<ObjectPropertyDescPtr> objects;
        for (const auto& [key, p] : chosen->objectProperties) objects.push_back(p);
        std::vector<SimplexPropertyDescPtr> simplexes;
        for (const auto& [key, p] : chosen->simplexProperties) simplexes.push_back(p);
        setObjectProperties(&objects);
        setSimplexProperties(&simplexes);
        std::vector<SubfeatureKind> kinds;
        std::map<std::string, ObjectPropertyDescListPtr> objectLists;
        std::map<std::string, SimplexPropertyDescListPtr> simplexLists;
        std::map<std::string, PropertyAliasesByNamePtr> objectAliases, simplexAliases;
        for (const auto& kind : chosen->subfeatureKinds) {
            if (!kind) continue;
            kinds.push_back(*kind);
            // Gives the form its own list objects, so adding or removing properties leaves the
            // lists in the loaded definition alone.
            objectLists[kind->name].reset(new ObjectPropertyDescList(kind->objectProperties));
            simplexLists[kind->name].reset(new SimplexPropertyDescList(kind->simplexProperties));
            objectAliases[kind->name].reset(
                new PropertyAliasesByName(kind->objectPropertyAliases.begin(), kind->objectPropertyAliases.end()));
            simplexAliases[kind->name].reset(
                new PropertyAliasesByName(kind->simplexPropertyAliases.begin(), kind->simplexPropertyAliases.end()));
        }
        // The order matters: the kinds are set first because setSubfeatureProperties goes through
        // them to supply missing lists.
        setSubfeatureKinds(kinds);
        setSubfeatureProperties(objectLists, simplexLists, objectAliases, simplexAliases);
        cbmbx_subType->setCurrentIndex(0);
        update_objectProp_listview();
        update_simplexProp_listview();
    } catch (const std::exception& e) {
        Console::SendError(std::string("Error while loading Feature Class Descriptions. Message: ") + e.what());
    }
}

void dia_addFeatureclass::SaveTemplateToFileFromDialog() {
    auto description = GetFeatureClassDescription();
    const QString file = chooseFile(FileRequest::SaveFile, this, trForm("Set filename"), QString(),
                                    QStringLiteral("Feature Class Description Template (*.fcdxml)"));
    if (file.isEmpty()) return;
    SaveTemplateToFile(description, file);
    // Scans the template folder again so that a file saved there shows up in the box. The box ends
    // with no selection, so the form just saved is not reloaded.
    refreshStoredTemplates();
}

}  // namespace KYR::ClientGUI
