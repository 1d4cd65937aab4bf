// Display names and tool tips of attributes and simplex properties.

#include "kyr_gui/frame/display.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::DataType;

// Builds an alias with its access level. The id decides whether the alias is shown, and the name
// is the text the tool tips print.
PropertyAliasPtr alias(const char* text, int levelId, const char* levelName) {
    AccessLevel level;
    level.id = levelId;
    level.label = levelName;
    return boost::make_shared<PropertyAlias>(text, level, false);
}

// Makes a description of type D with just the fields the display functions need here; the rest
// keep their defaults. The id matters for referenced columns, because the alias of a constrained
// property is looked up under it.
template <typename D>
boost::shared_ptr<D> described(const char* name, DataType type, KYR::Id id = 1) {
    auto d = boost::make_shared<D>();
    d->name = name;
    d->type = type;
    d->id = id;
    return d;
}

TEST(PropertyTextTest, DisplayNamesOfRegularAndConstrainedAttributes) {
    auto depth = described<ObjectPropertyDesc>("depth", DataType::Double);
    // For an unknown type the alternative type text is shown in place of a type name.
    auto unknown = described<ObjectPropertyDesc>("geom", DataType::Unknown);
    unknown->alternativeType = "geometry(PointZ)";
    auto kind = described<ConstrainedObjectPropertyDesc>("kind", DataType::Int64);
    kind->sourceTable = "public.kinds";
    kind->sourceColumns = {"label"};
    // Id 12 is the key under which the cases below store an alias for "kind".
    auto label = described<TableAttributeDesc>("label", DataType::Text, 12);
    label->tableName = "public.kinds";
    // A referenced colour is shown by its own table and all its columns in parentheses, so neither
    // the source table nor the source column of "kind" appears in that case.
    auto colour = boost::make_shared<ConstrainedColorDescription>();
    colour->tableName = "public.palette";
    colour->columns = {ConstrainedColumnDescription(ColumnDescription("r", DataType::Double), CONSTRAINED_NONE),
                       ConstrainedColumnDescription(ColumnDescription("g", DataType::Double), CONSTRAINED_NONE)};

    struct Case {
        TableAttributeDescPtr description;
        PropertyAliasMap aliases;
        TableAttributeDescPtr referenced;
        QString name;
    };
    // A regular property finds its alias under -1, a constrained one under the id of the
    // referenced column, so "depth" ignores key 12 and "kind" ignores key -1. A null alias and one
    // with level 999 count as no alias. "Tiefe %2" must come out unchanged, which would fail if
    // the alias were put in before a later QString::arg() call. Without a referenced column, the
    // name falls back to the source table and source column.
    const Case cases[] = {
        {depth, {}, nullptr, QStringLiteral("depth : Double")},
        {depth, {{-1, alias("Tiefe %2", 2, "write")}}, nullptr, QStringLiteral("Tiefe %2 (depth : Double)")},
        {depth, {{-1, nullptr}}, nullptr, QStringLiteral("depth : Double")},
        {depth, {{12, alias("other", 2, "write")}}, nullptr, QStringLiteral("depth : Double")},
        {unknown, {}, nullptr, QStringLiteral("geom : geometry(PointZ)")},
        {kind, {}, label, QStringLiteral("kind : Long -> public.kinds.label")},
        {kind, {{12, alias("Art", 1, "read")}}, label, QStringLiteral("Art (kind : Long -> public.kinds.label)")},
        {kind, {{12, alias("Art", 999, "any")}}, label, QStringLiteral("kind : Long -> public.kinds.label")},
        {kind, {{-1, alias("own", 1, "read")}}, label, QStringLiteral("kind : Long -> public.kinds.label")},
        {kind, {}, colour, QStringLiteral("kind : Long -> public.palette(r, g)")},
        {kind, {}, nullptr, QStringLiteral("kind : Long -> public.kinds.label")},
    };
    // The tool tip and the default flag are optional outputs, and null is passed for both here.
    for (const auto& c : cases)
        EXPECT_EQ(RenderPropertyDescription(c.description, nullptr, c.aliases, nullptr, c.referenced), c.name);
    EXPECT_THROW(RenderPropertyDescription(nullptr, nullptr, {}), KYR::exceptions::KYRRuntimeException);
}

TEST(PropertyTextTest, ToolTipsListKindColumnAliasAndAccessLevel) {
    auto depth = described<ObjectPropertyDesc>("depth", DataType::Double);
    QString tip;
    // It starts as true so that the false expected below shows that the call wrote it.
    bool isDefault = true;
    RenderPropertyDescription(depth, &tip, {{-1, alias("Tiefe", 2, "write")}}, &isDefault);
    EXPECT_EQ(tip, QStringLiteral("<dl><dt>Type</dt><dd><b>Regular Property <i></i></b></dd>"
                                  "<dt>Column Name</dt><dd><b>depth : Double</b></dd>"
                                  "<dt>Alias</dt><dd><b>Tiefe</b></dd>"
                                  "<dt>Access Level</dt><dd><b>write</b></dd></dl>"));
    EXPECT_FALSE(isDefault);
    // The properties every feature class has are marked as defaults; a plain table column is not.
    for (const char* name : {"oname", "color_red", "model_feature"}) {
        // Every name here is marked through its name together with its kind: the same "oname" as a
        // plain table column, below, is not a default.
        auto own = described<ObjectPropertyDesc>(name, DataType::Text);
        RenderPropertyDescription(own, &tip, {}, &isDefault);
        EXPECT_TRUE(isDefault) << name;
        EXPECT_TRUE(tip.startsWith(QStringLiteral("<dl><dt>Type</dt><dd><b>Regular Property <i>(KYR Default)</i></b></dd>")))
            << tip.toStdString();
    }
    RenderPropertyDescription(described<TableAttributeDesc>("oname", DataType::Text), &tip, {}, &isDefault);
    // The loop left the flag true, so this again shows that the call sets it.
    EXPECT_FALSE(isDefault);
    EXPECT_TRUE(tip.startsWith(QStringLiteral("<dl><dt>Type</dt><dd><b>Regular Property <i></i></b></dd>")));
    auto kind = described<ConstrainedObjectPropertyDesc>("kind", DataType::Int64);
    kind->sourceTable = "public.kinds";
    auto label = described<TableAttributeDesc>("label", DataType::Text, 12);
    // No source columns are set yet, so "label" in the expected text comes from the referenced
    // column. The null flag shows that the tool tip can be requested alone.
    RenderPropertyDescription(kind, &tip, {}, nullptr, label);
    EXPECT_EQ(tip, QStringLiteral("<dl><dt>Type</dt><dd><b>Constrained property, references public.kinds.label <i></i></b></dd>"
                                  "<dt>Column Name</dt><dd><b>kind : Long</b></dd>"
                                  "<dt>Alias</dt><dd><b><i>No alias given</i></b></dd>"
                                  "<dt>Access Level</dt><dd><b><i>No alias given, thus there is no access "
                                  "restriction.</i></b></dd></dl>"));
    // Values read from a view name the view and its first source column.
    kind->sourceView = "public.kinds_v";
    kind->sourceColumns = {"code", "label"};
    // The referenced column is still "label", yet "code" is expected: with a source view set, the
    // first source column is used instead.
    RenderPropertyDescription(kind, &tip, {}, nullptr, label);
    EXPECT_TRUE(tip.startsWith(QStringLiteral("<dl><dt>Type</dt><dd><b>Constrained property, references (view) "
                                              "public.kinds_v.code <i></i></b></dd>")))
        << tip.toStdString();
}

TEST(PropertyTextTest, SimplexPropertiesShowNameTypeAlignmentAndAlias) {
    SimplexPropertyDesc porosity;
    porosity.name = "porosity";
    porosity.type = DataType::Float;
    porosity.alignment = KYR::Geometry::PropertyAlignments::Cell;
    // Unlike an object property, a simplex property shows its alignment as a third part after the
    // type.
    EXPECT_EQ(SimplexPropertyDisplayName(porosity, {}), QStringLiteral("porosity : Float : Cell"));
    EXPECT_EQ(SimplexPropertyDisplayName(porosity, {{-1, alias("Porosität", 1, "read")}}),
              QStringLiteral("Porosität (porosity : Float : Cell)"));
    // An alias map may be empty, but if it has entries, one must be under -1. A map with key 4
    // alone is refused with an exception, not treated as having no alias.
    EXPECT_THROW(SimplexPropertyDisplayName(porosity, {{4, alias("x", 1, "read")}}), std::out_of_range);
    // With no alias the two alias rows are left out, whereas the tool tip of an object property
    // prints "No alias given" in them.
    EXPECT_EQ(RenderSimplexPropertyDescription(porosity, {}),
              QStringLiteral("<dl><dt>Name</dt><dd><b>porosity</b></dd><dt>Type</dt><dd><b>Float</b></dd>"
                             "<dt>Alignment</dt><dd><b>Cell</b></dd></dl>"));
    // The alias rows come last, after the alignment, so checking the end of the text is enough.
    EXPECT_TRUE(RenderSimplexPropertyDescription(porosity, {{-1, alias("Por", 1, "read")}})
                    .endsWith(QStringLiteral("<dt>Alias</dt><dd><b>Por</b></dd>"
                                             "<dt>Access Level</dt><dd><b>read</b></dd></dl>")));
}

}  // namespace
