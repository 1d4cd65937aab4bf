#pragma once
// Token parsers of the SFS geometry text and of SFS property files: record keywords and heads,
// numbers, coordinates, separators, net index tuples, property value rows, header name lists and
// the geometry type of a file's first record.
//
// Keywords, the marker "z " and "EMPTY" are byte-exact and lower case. White space is blank, tab,
// CR and LF. The resumable parsers give Incomplete when the text ends before a token is decided.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_geometry/property_container.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_parsers/header.hpp"
#include "kyr_parsers/parse_outcome.hpp"

namespace kyr_parsers::sfs {

/// Record keywords 0-11; 12 and 13 are the index levels of the two nets, 14 no level at all.
enum class SfsKind : std::uint8_t {
  Point = 0,
  LineString = 1,
  Polygon = 2,
  PolyhedralSurface = 3,
  Triangle = 4,
  Tin = 5,
  MultiPoint = 6,
  MultiLineString = 7,
  MultiPolygon = 8,
  GeometryCollection = 9,
  TriangleNet = 10,
  TetrahedronNet = 11,
  TriangleIndices = 12,
  TetrahedronIndices = 13,
  None = 14,
};

/// The keyword without its trailing blank ("point", ..., "tetrahedronnet"); empty for 12-14.
std::string_view sfs_keyword_text(SfsKind k);

struct SfsKeywordMatch {
  SfsKind keyword = SfsKind::None;
  bool has_z = false;
  friend bool operator==(const SfsKeywordMatch&, const SfsKeywordMatch&) = default;
};
/// A keyword with its blank, then an optional "z ". A text that is a prefix of a keyword is
/// Incomplete (the keyword's remaining length); a keyword followed by nothing is Incomplete(2),
/// by "z" alone Incomplete(1).
ParseOutcome<SfsKeywordMatch> sfs_keyword(std::string_view text);

struct SfsRecordHead {
  std::string_view rest;        ///< behind "(" or "EMPTY"
  bool has_z = false;
  std::optional<SfsKind> keyword; ///< none for "EMPTY"
};
/// The head of a record: keyword, optional "z ", then "(" or "EMPTY". `enclosing` is the keyword
/// of the innermost open geometry (none at top level). With `at_end` unset, a text too short to
/// decide gives nullopt (read more and call again); with it set the text is all there is.
/// Failures: "early End of Buffer or wrong fileformat", "wrong file format (after
/// check_geometry)", "wrong file format (found GeometryColl in GeometryColl)",
/// "Trianglenet/Tetrahedronnet only supported in SFSP".
kyr_helper::Result<std::optional<SfsRecordHead>> sfs_record_head(std::string_view text,
                                                                std::optional<SfsKind> enclosing,
                                                                bool plus, bool at_end);

/// A number: [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits], or nan / inf in any case
/// (an optional sign allowed, so that "-inf" as the writer writes it reads back). A number that
/// runs to the end of the text is Incomplete(1); an exponent letter without digits is Fatal.
ParseOutcome<double> sfs_number(std::string_view text);
/// The same, converted directly from the decimal text to the nearest 32-bit float.
ParseOutcome<float> sfs_number_f32(std::string_view text);

/// One optional blank, the numbers separated by exactly one blank, one optional blank.
ParseOutcome<std::array<double, 2>> sfs_point_2d(std::string_view text);
ParseOutcome<std::array<double, 3>> sfs_point_3d(std::string_view text);

/// White space, ",", white space; Done at the next non-white byte.
ParseOutcome<std::monostate> sfs_part_separator(std::string_view text);

/// Index tuples of the nets: like coordinates, with unsigned decimal integers.
ParseOutcome<std::array<std::uint64_t, 3>> sfs_triangle_indices(std::string_view text);
ParseOutcome<std::array<std::uint64_t, 4>> sfs_tetrahedron_indices(std::string_view text);

/// Further index tuples of a net (3 or 4 `corners`) in their usual form, read in one pass: each
/// one "," and an optional blank, then a tuple that sfs_*_indices reads in its plain form with
/// more text after it. Their entries go to the end of `out`; the text after the last one read
/// is returned. Stops before the first tuple in any other form (the general reading takes it
/// from there); what it reads is what the separator and tuple parsers read. No tuple is begun at
/// or after byte `limit` of the text (a tuple begun before it may end after it).
std::string_view sfs_plain_index_tuples(std::string_view text, std::size_t corners, std::vector<std::uint64_t>& out,
                                        std::size_t limit = static_cast<std::size_t>(-1));

/// Column types of property files.
enum class SfsPropertyType : std::uint8_t { Float64 = 0, Float32 = 1, Int64 = 2, Bool = 3, String = 4 };

/// One value of a row: Long, Double, Float, Bool, Text (empty optionals are missing values).
using SfsPropertyValue = std::variant<std::optional<std::int64_t>, std::optional<double>,
                                      std::optional<float>, bool, std::optional<std::string>>;

struct SfsPropertyRow {
  std::vector<SfsPropertyValue> values;
  bool closed = false; ///< the last value was followed by ")"
};
/// Appends one value of a row to a property output of the value's type. Fails with "Property and
/// container are mismatched in SFS parser." when the output holds another type (the reader asks
/// the outputs for the value codes first, so its own rows always fit).
kyr_helper::Status append_sfs_value(kyr_geometry::PropertyValues& output, SfsPropertyValue value);

/// The coordinate dimension of the record being read: unset, 2D or 3D. A record head sets it;
/// closing the record's outermost level unsets it.
class SfsDimension {
public:
  /// The record head's marker: an unset dimension takes it; a set one keeps its value, with the
  /// warning "cant change dimension for sub-geometry" when the marker differs.
  void set(bool has_z);
  void reset() { value_ = Unset; }
  bool is_set() const { return value_ != Unset; }
  /// Whether the record is 3D. Asking while it is unset is a usage error (a panic).
  bool is_3d() const;

private:
  enum Value : std::uint8_t { TwoD, ThreeD, Unset } value_ = Unset;
};

/// One row of a property body: per column, white space, the value, white space, then ";" or ")".
/// ")" before the last column is a Mismatch; a value that is neither readable nor followed by a
/// separator is Fatal.
ParseOutcome<SfsPropertyRow> sfs_property_values(std::string_view text,
                                                 const std::vector<SfsPropertyType>& types);
/// `sfs_property_values` into `row`, whose room is kept from row to row (its values are
/// replaced; after a failure they are unspecified).
ParseOutcome<std::monostate> sfs_property_values_into(std::string_view text,
                                                      const std::vector<SfsPropertyType>& types,
                                                      SfsPropertyRow& row);

/// One header line of a property file (complete input): entries of A-Z a-z 0-9 - _ . and blank
/// (leading white space skipped, inner and trailing blanks kept), each followed by ";", LF or
/// CR LF. The list ends before the first entry that does not fit; Mismatch when the first does
/// not.
ParseOutcome<std::vector<std::string_view>> sfs_name_list(std::string_view line);

/// The type word of a column: "float", "float 8 bytes", "float 4 bytes", "int", "bool",
/// "string"; anything else fails with "Unknown property type detected.".
kyr_helper::Result<std::vector<SfsPropertyType>> sfs_property_types_from_words(
    const std::vector<std::string_view>& words);

/// The feature type of a file from its first record's keyword. Text that does not start with a
/// keyword fails with "Malformated SFS file. Cannot parse header."; the keywords point,
/// linestring, polygon, polyhedralsurface and triangle with "Invalid SFS geometry.".
kyr_helper::Result<FeatureGeometryType> sfs_header_geometry_type(std::string_view text);

} // namespace kyr_parsers::sfs
