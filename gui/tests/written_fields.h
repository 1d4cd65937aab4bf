// What a download wrote, read back by the field's tools: a vector file's fields as OGR reads
// them, a GOCAD point set's properties as the core's GOCAD reader reads them.
//
// Include it before any Qt header: the core's reader headers use names that Qt defines as macros.
#pragma once

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/registry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ogr_api.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace KYR::ClientGUI::testing {

/// A field of the features read back: its type and each feature's value as text.
struct FieldValues {
    OGRFieldType type = OFTMaxType;
    std::vector<std::string> values;
    friend bool operator==(const FieldValues&, const FieldValues&) = default;
    friend std::ostream& operator<<(std::ostream& out, const FieldValues& f) {
        out << "type " << f.type << ":";
        for (const auto& v : f.values) out << " " << v;
        return out;
    }
};

/// The fields of the first layer of `path` as OGR reads them, by name.
inline std::map<std::string, FieldValues> ogrFields(const std::filesystem::path& path) {
    std::map<std::string, FieldValues> fields;
    OGRRegisterAll();
    OGRDataSourceH source = OGROpen(path.c_str(), FALSE, nullptr);
    if (source == nullptr) {
        ADD_FAILURE() << "OGR cannot open " << path;
        return fields;
    }
    OGRLayerH layer = OGR_DS_GetLayer(source, 0);
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    OGR_L_ResetReading(layer);
    while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
        for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i) {
            OGRFieldDefnH field = OGR_FD_GetFieldDefn(defn, i);
            auto& values = fields[OGR_Fld_GetNameRef(field)];
            values.type = OGR_Fld_GetType(field);
            // Numbers in their shortest form, as a shapefile's fixed-width text is not.
            if (values.type == OFTReal) values.values.push_back(fmt::format("{}", OGR_F_GetFieldAsDouble(feature, i)));
            else if (values.type == OFTInteger64 || values.type == OFTInteger)
                values.values.push_back(fmt::format("{}", OGR_F_GetFieldAsInteger64(feature, i)));
            else values.values.push_back(OGR_F_GetFieldAsString(feature, i));
        }
        OGR_F_Destroy(feature);
    }
    OGR_DS_Destroy(source);
    return fields;
}

/// The per-vertex properties of the point set that the core's GOCAD reader reads from `file`, each
/// value as text (numbers in their shortest form).
inline std::map<std::string, std::vector<std::string>> gocadProperties(const std::filesystem::path& dir,
                                                                       const std::string& file) {
    std::map<std::string, std::vector<std::string>> properties;
    auto parser = kyr_parsers::make_file_parser(kyr_parsers::FileFormat::GOCAD, {});
    if (!parser) {
        ADD_FAILURE() << parser.error().display();
        return properties;
    }
    auto read = kyr_parsers::parse_file_in_memory(**parser, kyr_parsers::InputDirectory{dir.string()}, file);
    if (!read) {
        ADD_FAILURE() << read.error().display();
        return properties;
    }
    const kyr_geometry::BufferedGeometry* whole = &*read;
    if (const auto* parts = read->get_if<kyr_geometry::SubdividedGeometry>(); parts && parts->parts.size() == 1)
        whole = &parts->parts.front();
    const auto* set = whole->get_if<kyr_geometry::PointSet>();
    if (set == nullptr) {
        ADD_FAILURE() << file << " holds no point set";
        return properties;
    }
    for (const auto& p : set->common.properties) {
        auto& texts = properties[p.name];
        p.values.visit([&](const auto& container) {
            for (std::size_t i = 0; i < p.values.len(); ++i) {
                const auto slot = container.get(i);
                using S = std::decay_t<decltype(slot)>;
                if constexpr (requires { typename S::value_type; }) {
                    if constexpr (std::is_arithmetic_v<typename S::value_type>) {
                        texts.push_back(slot ? fmt::format("{}", *slot) : "missing");
                        continue;
                    }
                }
                texts.push_back("not a number");
            }
        });
    }
    return properties;
}

}  // namespace KYR::ClientGUI::testing
