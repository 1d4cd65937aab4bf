// Editing a geometry's object property texts, as the upload wizard does.

#include "kyr_api-3/geometry_records.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using KYR::Geometry::ClientGeometry;

std::map<std::string, std::string> plain(const ClientGeometry& g) {
    return {g.GetObjProperties().begin(), g.GetObjProperties().end()};
}

TEST(ClientGeometryTest, ObjectPropertiesAreReadAddedRenamedAndDroppedWithoutCase) {
    ClientGeometry g;
    EXPECT_EQ(g.getObjectPropertyValue("Depth"), "");
    g.addObjectPropertyValue("Depth", "120");
    g.addObjectPropertyValue("DEPTH", "130");  // the same property: overwritten
    g.addObjectPropertyValue("Rock", "shale");
    EXPECT_EQ(g.getObjectPropertyValue("depth"), "130");
    EXPECT_EQ(plain(g), (std::map<std::string, std::string>{{"Depth", "130"}, {"Rock", "shale"}}));

    g.RenameObjProperty("missing", "other");  // nothing to rename
    EXPECT_EQ(plain(g), (std::map<std::string, std::string>{{"Depth", "130"}, {"Rock", "shale"}}));
    g.RenameObjProperty("rock", "Lithology");
    EXPECT_EQ(plain(g), (std::map<std::string, std::string>{{"Depth", "130"}, {"Lithology", "shale"}}));
    g.RenameObjProperty("Lithology", "depth");  // onto an existing name: the renamed value wins
    EXPECT_EQ(plain(g), (std::map<std::string, std::string>{{"Depth", "shale"}}));

    g.dropObjectProperty("DEPTH");
    g.dropObjectProperty("DEPTH");
    EXPECT_TRUE(g.GetObjProperties().empty());
}

}  // namespace
