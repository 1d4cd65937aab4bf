/*
 * Builds the map of properties that count as default for a feature, keyed by name, and answers
 * whether a given name is among them.
 */
#include "kyr_gui/frame/default_properties.h"

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;

ObjectPropertyMap GetDefaultFeatureProperties() {
    // Only "id" passes true for notNull; the other properties may be null.
    const auto property = [](const std::string& name, DataType type, bool notNull = false) {
        return ObjectPropertyDescPtr(new ObjectPropertyDesc(name, "", type, 1, notNull, "", -1, kInvalidId));
    };
    ObjectPropertyMap list;
    for (const auto& p : {property("id", DataType::Serial, true), property("oname", DataType::Text),
                          property("color_red", DataType::Float), property("color_green", DataType::Float),
                          property("color_blue", DataType::Float), property("style_transparency", DataType::Float),
                          property("model_feature", DataType::Text)}) {
        list.emplace(p->getName(), p);
    }
    return list;
}

bool isDefaultProperty(const std::string& name) {
    // Built on the first call and kept, so later checks cost just a lookup. The comparison is
    // exact, including case: "ID" is not found.
    static const ObjectPropertyMap defaults = GetDefaultFeatureProperties();
    return defaults.contains(name);
}

} // namespace KYR::ClientGUI
