#pragma once
// The dialog in which the user defines a new feature class: name, visibility, geometry type, SRS,
// Z-axis domain, semantics, texture, object and simplex properties with aliases and, for profiles,
// subfeature kinds with their own properties; also filled from and saved as templates (".fcdxml").
// It talks to no server: it builds the description that its opener creates.

#include "kyr_gui/feature_classes/property_dialogs.h"
#include "kyr_gui/frame/default_properties.h"

#include "kyr_api-3/records.h"

#include "ui_featureclass_dialog.h"

#include <QDialog>

#include <boost/ptr_container/ptr_vector.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace KYR::ClientGUI {

using ObjectPropertyDescList = ClientUtils::ObjectPropertyMap;
using SimplexPropertyDescList = ClientUtils::SimplexPropertyMap;
using ObjectPropertyDescListPtr = boost::shared_ptr<ObjectPropertyDescList>;
using SimplexPropertyDescListPtr = boost::shared_ptr<SimplexPropertyDescList>;
/// Aliases by property name (names compared without case).
using PropertyAliasesByName = std::map<std::string, ClientUtils::PropertyAliasMap, Utils::UpperCaseCompare>;
using PropertyAliasesByNamePtr = boost::shared_ptr<PropertyAliasesByName>;


/// The controls are the members of the form "dialog_addFeatureClass" (featureclass_dialog.ui).
class dia_addFeatureclass : public QDialog, public Ui::dialog_addFeatureClass {
    Q_OBJECT
public:
    struct TemplateItem {
        QString path;
        QString name;
    };

    dia_addFeatureclass(QWidget* parent, boost::shared_ptr<boost::ptr_vector<ClientUtils::Group>> groups,
                        std::string ownerName);
    ~dia_addFeatureclass() override;

    /// The description built from the input; `KYRRuntimeException` on invalid input.
    ClientUtils::FeatureClassDetailedDescPtr GetFeatureClassDescription();

    QString GetClassName() const;
    void setClassName(const QString& name);
    long GetSRSId() const;
    void setSRSById(long id);
    std::string GetVisibiltyGroupName() const;
    std::vector<ClientUtils::ObjectPropertyDescPtr> GetObjectProperties() const;
    std::vector<ClientUtils::SimplexPropertyDescPtr> GetSimplexProperties() const;
    Geometry::GeometryTypes GetGeometryType() const;
    std::set<ClientUtils::FeatureClassTag> GetTags() const;
    const std::vector<ClientUtils::SubfeatureKind>& subfeatures() const { return subfeatureKinds; }


public slots:
    void accept() override;
    void reject() override;
    void removeObjectProp();
    void addFeatureProp();
    void removeSimplexProp();
    void addSimplexProp();
    ObjectPropertyDescList::iterator setEnableRemoveObjectProp();
    SimplexPropertyDescList::iterator setEnableRemoveSimplexProp();
    void showCompatibleHint() {}
    void SaveTemplateToFile(ClientUtils::FeatureClassDetailedDescPtr fcDesc, QString fileName);
    void SaveTemplateToFileFromDialog();
    void LoadTemplateFromFileOpenDialog();
    void LoadTemplateFromFile(QString fileName);
    void fillFromStoredTemplate(int storedTemplateIndex);
    void manageSubfeatures();

private:
    void setGeometryType(Geometry::GeometryTypes type);
    void setVisibilityGroupName(const std::string& name);
    void setObjectProperties(const std::vector<ClientUtils::ObjectPropertyDescPtr>* properties);
    void setSimplexProperties(const std::vector<ClientUtils::SimplexPropertyDescPtr>* properties);
    void setSubfeatureKinds(const std::vector<ClientUtils::SubfeatureKind>& kinds);
    void setSubfeatureProperties(const std::map<std::string, ObjectPropertyDescListPtr>& objectLists,
                                 const std::map<std::string, SimplexPropertyDescListPtr>& simplexLists,
                                 const std::map<std::string, PropertyAliasesByNamePtr>& objectAliases,
                                 const std::map<std::string, PropertyAliasesByNamePtr>& simplexAliases);
    ClientUtils::ZAxisDomain GetZAxisDomain() const;
    const ClientUtils::Group* GetVisibiltyGroup() const;
    std::string currentKind() const;
    ObjectPropertyDescListPtr GetObjectPropertiesForCurrentKind() const;
    SimplexPropertyDescListPtr GetSimplexPropertiesForCurrentKind() const;
    PropertyAliasesByNamePtr GetObjectPropertyAliasesForCurrentKind() const;
    PropertyAliasesByNamePtr GetSimplexPropertyAliasesForCurrentKind() const;
    void update_objectProp_listview();
    void update_simplexProp_listview();
    void setupSubfeature();
    void setupGroupList();
    void setupGeometryTypeList();
    void onGeometryTypeChanged(int index);
    void onTextureToggled(bool checked);
    void onSubfeatureKindChanged();
    void removeSpecialProperties();
    void refreshStoredTemplates();
    std::vector<TemplateItem> GetTemplateItems();
    std::vector<TemplateItem> GenerateDefaultTemplates();
    void connectForm();

    ObjectPropertyDescListPtr objectProperties;
    SimplexPropertyDescListPtr simplexProperties;
    PropertyAliasesByNamePtr objectPropertyAliases;
    PropertyAliasesByNamePtr simplexPropertyAliases;
    std::map<std::string, ObjectPropertyDescListPtr> subFeatureAttributesByKind;
    std::map<std::string, SimplexPropertyDescListPtr> subFeaturePropertiesByKind;
    std::map<std::string, PropertyAliasesByNamePtr> subFeatureAttributesAliasesByKind;
    std::map<std::string, PropertyAliasesByNamePtr> subFeaturePropertyAliasesByKind;
    std::vector<ClientUtils::SubfeatureKind> subfeatureKinds;
    std::vector<std::unique_ptr<GroupItem>> groupItems;
    std::string ownerName;
    bool templatesReady = false;
};

}  // namespace KYR::ClientGUI
