/*
 * Turns a load error into its identifier or its readable message by using the enum's numeric value
 * as an index into one constant table.
 */
#include "polyload/records.hpp"

#include <array>

namespace polyload {
namespace {
struct Names {
  std::string_view name;
  std::string_view message;
};
// Entry order must match the enumerator values: value 4 yields "NormalParseError". Dropping an
// entry but keeping 18 still compiles and leaves an empty pair at the end.
constexpr std::array<Names, 18> kNames = {{
    {"OpenFileFailed", "open file failed"},
    {"ReadError", "read error"},
    {"UnrecognizedCharacter", "unrecognized character"},
    {"PositionParseError", "position parse error"},
    {"NormalParseError", "normal parse error"},
    {"TexcoordParseError", "texcoord parse error"},
    {"FaceParseError", "face parse error"},
    {"MaterialParseError", "material parse error"},
    {"InvalidObjectName", "invalid object name"},
    {"InvalidPolygon", "invalid polygon"},
    {"FaceVertexOutOfBounds", "face vertex index out of bounds"},
    {"FaceTexCoordOutOfBounds", "face texcoord index out of bounds"},
    {"FaceNormalOutOfBounds", "face normal index out of bounds"},
    {"FaceColorOutOfBounds", "face vertex color index out of bounds"},
    {"InvalidLoadOptionConfig", "mutually exclusive load options"},
    {"GenericFailure", "generic failure"},
    {"NonFiniteCoordinate", "non-finite coordinate"},
    {"TooManyModels", "too many models"},
}};
} // namespace

// The view refers to a string literal, so it never dangles; a value of 18 or more makes at() throw
// std::out_of_range.
std::string_view name_of(ObjLoadError e) { return kNames.at(static_cast<std::size_t>(e)).name; }
std::string error_message(ObjLoadError e) { return std::string(kNames.at(static_cast<std::size_t>(e)).message); }
void debug_write(kyr_helper::DebugWriter& w, ObjLoadError e) { w.raw(name_of(e)); }

} // namespace polyload
