#pragma once
// The extensions of the readers' main files, one list for the whole system: each reader folder
// registers its format with the extensions named here, and the desktop tells a file's type from
// its name by this list too (through this header alone, without linking the readers). A format
// that several readers share lists its extensions once per reader (SEG-Y's volume, line and
// point readers); formats chosen by format only list none. Extensions stand without ".", as
// the readers name them; they compare without regard to ASCII case.

#include <string_view>
#include <vector>

#include "kyr_helper/names.hpp"

namespace kyr_parsers {

struct ReaderExtension {
  std::string_view extension;
  kyr_helper::FileFormat format;
};

inline constexpr ReaderExtension kReaderExtensions[] = {
    // "lso": a light TSolid; "gp": a file of GOCAD objects, which the desktop offers for every kind.
    {"ts", kyr_helper::FileFormat::GOCAD},
    {"pl", kyr_helper::FileFormat::GOCAD},
    {"vs", kyr_helper::FileFormat::GOCAD},
    {"so", kyr_helper::FileFormat::GOCAD},
    {"vo", kyr_helper::FileFormat::GOCAD},
    {"sg", kyr_helper::FileFormat::GOCAD},
    {"gs", kyr_helper::FileFormat::GOCAD},
    {"lso", kyr_helper::FileFormat::GOCAD},
    {"gp", kyr_helper::FileFormat::GOCAD},
    // A plain file of well-known text is read as SFS.
    {"SFS", kyr_helper::FileFormat::SFS},
    {"WKT", kyr_helper::FileFormat::SFS},
    {"SFSP", kyr_helper::FileFormat::SFSPLUS},
    {"obj", kyr_helper::FileFormat::OBJ},
    {"vtk", kyr_helper::FileFormat::VTK},
    {"vtu", kyr_helper::FileFormat::VTK},
    {"vtp", kyr_helper::FileFormat::VTK},
    {"vti", kyr_helper::FileFormat::VTK},
    {"vts", kyr_helper::FileFormat::VTK},
    {"vtr", kyr_helper::FileFormat::VTK},
    {"pvtu", kyr_helper::FileFormat::VTK},
    {"pvtp", kyr_helper::FileFormat::VTK},
    {"pvti", kyr_helper::FileFormat::VTK},
    {"pvts", kyr_helper::FileFormat::VTK},
    {"hd", kyr_helper::FileFormat::ISATIS},
    {"ifc", kyr_helper::FileFormat::IFC},
    {"sgy", kyr_helper::FileFormat::SEGY},
    {"segy", kyr_helper::FileFormat::SEGY},
    {"sgy", kyr_helper::FileFormat::SEGYLINE},
    {"segy", kyr_helper::FileFormat::SEGYLINE},
    {"sgy", kyr_helper::FileFormat::SEGYPOINT},
    {"segy", kyr_helper::FileFormat::SEGYPOINT},
    {"stl", kyr_helper::FileFormat::STL},
    {"gpkg", kyr_helper::FileFormat::GPKG},
    {"shp", kyr_helper::FileFormat::SHP},
    {"epc", kyr_helper::FileFormat::RESQML},
    {"nc", kyr_helper::FileFormat::NETCDF},
    {"geoh5", kyr_helper::FileFormat::GEOH5},
    {"str", kyr_helper::FileFormat::SURPAC},
    {"dtm", kyr_helper::FileFormat::SURPAC},
    {"coord", kyr_helper::FileFormat::X3DOMBIN},
};

/// The extensions of `format`'s reader, in the order of the list.
inline std::vector<std::string_view> reader_extensions(kyr_helper::FileFormat format) {
  std::vector<std::string_view> out;
  for (const auto& entry : kReaderExtensions)
    if (entry.format == format) out.push_back(entry.extension);
  return out;
}

} // namespace kyr_parsers
