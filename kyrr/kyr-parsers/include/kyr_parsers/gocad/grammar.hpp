#pragma once
// The GOCAD ASCII grammar: tokens and numbers, the records every line of an object becomes, the
// first line of an object, and the loops that cut a text buffer into batches of records.
//
// The readers feed a file in pieces, so every parser here works on a buffer that may end
// anywhere: a record the buffer holds only in part is reported as Incomplete and the loops leave
// it in their rest, never half-read. Records refer into the buffer they were parsed from (texts
// are views): they must be used or copied before the buffer is replaced.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_parsers/parse_outcome.hpp"

namespace kyr_parsers::gocad {

// ---- Object kinds ------------------------------------------------------------------------

enum class GocadObjectKind : std::uint8_t {
  TSolid = 0,
  TSurf = 1,
  Voxet = 2,
  SGrid = 3,
  GSurf2D = 4,
  PLine = 5,
  VSet = 6,
};
std::string_view object_kind_name(GocadObjectKind k);
/// "TSolid" and "LightTSolid", "TSurf", "Voxet", "SGrid", "GSurf", "PLine", "VSet", compared
/// without ASCII case; anything else fails with "Unknown gocad file type {}".
kyr_helper::Result<GocadObjectKind> object_kind_from_name(std::string_view name);
inline bool is_mesh_kind(GocadObjectKind k) {
  return k == GocadObjectKind::TSolid || k == GocadObjectKind::TSurf || k == GocadObjectKind::PLine ||
         k == GocadObjectKind::VSet;
}

// ---- Values and records ------------------------------------------------------------------

/// One property value of a vertex or atom line: a number, or a word that is none.
struct GocadValue {
  std::variant<std::string_view, double> v;
  /// The exact value of a number written as an integer that a 64-bit integer holds.
  std::optional<std::int64_t> integer;
  bool is_text() const { return v.index() == 0; }
  friend bool operator==(const GocadValue& a, const GocadValue& b) { return a.v == b.v; }
};
void debug_write(kyr_helper::DebugWriter& w, const GocadValue& v);
/// A small list of values: most lines carry only a few.
using GocadValues = std::vector<GocadValue>;

enum class GeometryPartKind : std::uint8_t { SubVSet = 0, ILine = 1, TFace = 2, TVolume = 3 };

namespace record {
struct Vertex {
  std::int64_t id = 0;
  double x = 0, y = 0, z = 0;
  GocadValues values;
  friend bool operator==(const Vertex&, const Vertex&) = default;
};
struct Tetrahedron {
  std::int64_t ids[4]{};
  friend bool operator==(const Tetrahedron&, const Tetrahedron&) = default;
};
struct Triangle {
  std::int64_t ids[3]{};
  friend bool operator==(const Triangle&, const Triangle&) = default;
};
struct LineSegment {
  std::int64_t ids[2]{};
  friend bool operator==(const LineSegment&, const LineSegment&) = default;
};
struct Atom {
  std::int64_t id = 0;
  std::int64_t vertex = 0;
  GocadValues values;
  friend bool operator==(const Atom&, const Atom&) = default;
};
struct PropertyRecord {
  std::int64_t id = 0;
  GocadValues values;
  friend bool operator==(const PropertyRecord&, const PropertyRecord&) = default;
};
struct PropertyEntry {
  std::string_view name;
  std::vector<std::string_view> words;
  friend bool operator==(const PropertyEntry&, const PropertyEntry&) = default;
};
struct PropertyMap {
  std::string_view name;
  /// A later entry with the same key replaces the earlier one; iteration is by key.
  std::map<std::string_view, std::string_view> entries;
  friend bool operator==(const PropertyMap&, const PropertyMap&) = default;
};
struct GeometryPart {
  GeometryPartKind kind = GeometryPartKind::SubVSet;
  friend bool operator==(const GeometryPart&, const GeometryPart&) = default;
};
struct Comment {
  std::string_view text;
  friend bool operator==(const Comment&, const Comment&) = default;
};
struct Unknown {
  std::string_view text;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
struct End {
  friend bool operator==(const End&, const End&) = default;
};
/// A FACE_SET (plain) or SIDED_FACE_SET line with the block of numbers below it.
struct SplitFace {
  std::string_view name;
  std::int64_t count = 0;
  std::string_view data;
  friend bool operator==(const SplitFace&, const SplitFace&) = default;
};
struct SidedSplitFace {
  std::string_view name;
  std::int64_t count = 0;
  std::string_view data;
  friend bool operator==(const SidedSplitFace&, const SidedSplitFace&) = default;
};
/// A SPLIT line of an s-grid: node u, v, w; destination x, y, z; one integer; eight cell flags.
struct SplitNodeData {
  std::int64_t node[3]{};
  double destination[3]{};
  std::int64_t extra = 0;
  bool flags[8]{};
  friend bool operator==(const SplitNodeData&, const SplitNodeData&) = default;
};
struct IgnoredSplitNodes {
  friend bool operator==(const IgnoredSplitNodes&, const IgnoredSplitNodes&) = default;
};
struct IgnoredSplitFaces {
  friend bool operator==(const IgnoredSplitFaces&, const IgnoredSplitFaces&) = default;
};
} // namespace record

/// One record; the variant index is the record's tag.
using GocadRecord =
    std::variant<record::Vertex, record::Tetrahedron, record::Triangle, record::LineSegment, record::Atom,
                 record::PropertyRecord, record::PropertyEntry, record::PropertyMap, record::GeometryPart,
                 record::Comment, record::Unknown, record::End, record::SplitFace, record::SidedSplitFace,
                 record::SplitNodeData, record::IgnoredSplitNodes, record::IgnoredSplitFaces>;
static_assert(std::variant_size_v<GocadRecord> == 17);
static_assert(std::is_same_v<std::variant_alternative_t<0, GocadRecord>, record::Vertex>);
static_assert(std::is_same_v<std::variant_alternative_t<8, GocadRecord>, record::GeometryPart>);
static_assert(std::is_same_v<std::variant_alternative_t<11, GocadRecord>, record::End>);
static_assert(std::is_same_v<std::variant_alternative_t<16, GocadRecord>, record::IgnoredSplitFaces>);

/// The debug text of a record: its display name and fields; texts that are not UTF-8 are shown
/// with replacement characters.
void debug_write(kyr_helper::DebugWriter& w, const GocadRecord& r);
std::string record_debug_text(const GocadRecord& r);

/// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);
/// The bytes as decimal numbers: "[65, 66]".
std::string byte_list(std::string_view bytes);

// ---- Tokens and numbers ------------------------------------------------------------------

enum class WordVariant : std::uint8_t { Word, NonEmptyWord, Key };
/// The character scanner: the token up to the first character that `stop` accepts. Bytes that
/// are not UTF-8 make it mismatch (Token), and so does an empty token unless allowed.
ParseOutcome<std::string_view> take_till_char(std::string_view text, bool (*stop)(char32_t), bool allow_empty);
bool is_word_stop(char32_t c);
bool is_key_stop(char32_t c);
/// A quoted text (to the next double quote anywhere) or a scanned token of the variant.
ParseOutcome<std::string_view> parse_word(std::string_view text, WordVariant variant);
/// Numbers: sign, digits, fraction, exponent; or "nan"/"inf"/"infinity" in any case. The
/// streaming form waits for more text when the number runs into the end of the text.
ParseOutcome<double> parse_number_streaming(std::string_view text);
ParseOutcome<double> parse_number_complete(std::string_view text);
/// A number where the text starts like one (a number token that does not convert is Fatal),
/// else a word.
ParseOutcome<GocadValue> parse_gocad_value(std::string_view text);
/// The values of a vertex or atom tail, one blank apart; a Fatal value is the result.
ParseOutcome<GocadValues> parse_property_values(std::string_view tail);
/// A colour text: three or four numbers (alpha 1 when three), or "#" and three hexadecimal pairs.
kyr_helper::Result<kyr_geometry::color::Color> parse_color(std::string_view text);
/// A whole text as a signed 64-bit decimal integer with an optional sign.
std::optional<std::int64_t> parse_i64_text(std::string_view text);
/// The leading floating-point number of a text (characters after it ignored).
std::optional<double> leading_number(std::string_view text);

// ---- Records and loops -------------------------------------------------------------------

/// One record of the general grammar (vertices, elements, atoms, headers). Text must not be empty.
ParseOutcome<GocadRecord> parse_gocad_record(std::string_view text);
/// One record of the s-grid grammar (split nodes and face sets instead of vertices and elements).
ParseOutcome<GocadRecord> parse_sgrid_record(std::string_view text);

struct FirstLine {
  GocadObjectKind kind = GocadObjectKind::TSurf;
  double version = 0;
};
/// "GOCAD", the object kind and the version, ended by a line ending.
ParseOutcome<FirstLine> parse_first_line(std::string_view text);

// ---- Line parsers the record grammar is made of --------------------------------------------
// Each reads from the start of the text, gives the rest after the line ending, mismatches where
// the line is of another form and is incomplete where the text ends inside the line.

/// `keyword_text` (as "GOCAD"), blanks, a type token naming an object kind, blanks, a version
/// number, optional blanks, the line ending. A type naming no kind mismatches (Conversion).
ParseOutcome<FirstLine> parse_object_type_line(std::string_view text, std::string_view keyword_text);
/// A lone keyword token (quoted or a word) before optional blanks and the line ending: an entry
/// without values. "END" mismatches (it ends the object).
ParseOutcome<record::PropertyEntry> parse_property_entry_line(std::string_view text);
/// `keyword_text` (as "SPLIT"), white space, then only blanks, signs, commas, points and digits
/// up to the line ending: a line that is read and dropped.
ParseOutcome<std::monostate> skip_split_line(std::string_view text, std::string_view keyword_text);
/// `keyword_text` (as "TRGL"), `min` to `max` integers each after blanks, then the rest of the
/// line whatever it holds. Fewer than `min` integers, or `max` below `min`, mismatch.
ParseOutcome<std::vector<std::int64_t>> parse_keyword_values_line(std::string_view text, std::string_view keyword_text,
                                                                   std::size_t min, std::size_t max);

/// Why a loop returned.
enum class BatchStop : std::uint8_t {
  TextEnd,      ///< the text was used up
  Incomplete,   ///< the text holds the next record only in part
  End,          ///< an END line
  GeometryPart, ///< after a part separator (the last record)
  Element,      ///< header mode: before a vertex or element record
  Yielded,      ///< before a line the caller reads itself (see `parse_record_batch`)
};

struct RecordBatch {
  std::vector<GocadRecord> records;
  /// Where each record begins in the text the batch was read from (filled by the record loop).
  std::vector<std::size_t> offsets;
  std::string_view rest;
  BatchStop stop = BatchStop::TextEnd;
};
/// The records of the reader driver. Header mode stops before the first vertex or element.
/// On failure, `fatal` tells a Fatal from a Mismatch.
struct BatchFailure {
  ParseFailure failure;
  bool fatal = false;
};
/// With `yield_before`, the batch also stops before a line for which it is true, once it holds at
/// least one record (so every batch makes progress).
std::variant<RecordBatch, BatchFailure> parse_record_batch(std::string_view text, bool header_mode,
                                                           bool (*yield_before)(std::string_view) = nullptr);
/// The same into `out`, whose lists keep their room from batch to batch (what it holds after a
/// failure is unspecified).
std::optional<BatchFailure> parse_record_batch(std::string_view text, bool header_mode,
                                               bool (*yield_before)(std::string_view), RecordBatch& out);

/// A complete vertex (VRTX, PVRTX) or triangle (TRGL) line in the plain form most of a large body
/// is made of: blanks between the fields, ids of at most 18 decimal digits, numeric property
/// values one blank apart, and a line end of LF or CR LF. Such a line is read without the record
/// grammar, to the same record; anything else gives nullopt and is left to the grammar.
struct PlainLine {
  bool triangle = false;
  std::int64_t ids[3]{}; ///< a vertex's id is the first
  double x = 0, y = 0, z = 0;
  std::size_t length = 0; ///< the bytes of the line with its line end
};
/// The property values of a vertex line go to `values` (cleared first).
std::optional<PlainLine> parse_plain_line(std::string_view text, GocadValues& values);
/// Whether a text starts like a line `parse_plain_line` may read: "VRTX", "PVRTX" or "TRGL" and a blank.
bool starts_plain_line(std::string_view text);
/// The header records of one object for the header preview: `ended` once an END, vertex, element
/// or part line is reached. Any record failure is a Mismatch of kind Unrecognised.
struct HeaderRecords {
  std::vector<GocadRecord> records;
  std::string_view rest;
  bool ended = false;
};
std::variant<HeaderRecords, ParseFailure> parse_header_records(std::string_view text);
/// The records an s-grid keeps: split nodes, face sets, header entries and the HEADER block.
std::variant<RecordBatch, BatchFailure> parse_sgrid_records(std::string_view text);

/// "END" followed by a blank, tab, CR or LF.
bool is_end_line(std::string_view text);
bool is_end_word(std::string_view text);
bool is_end_newline(std::string_view text);
/// The line at an error position and the line after it, when both end within the text.
struct ErrorLines {
  std::string_view line;
  std::optional<std::string_view> next;
};
std::optional<ErrorLines> error_line_text(std::string_view text);

std::string_view failure_kind_name(ParseFailureKind k);

/// The reader error of a grammar failure. `text` is the text the failing parser was given (the
/// failure's position is an offset into it); `incomplete` for input that ended too early.
kyr_helper::ErrorReport parser_error_from_failure(std::string_view text, const ParseFailure& failure);
kyr_helper::ErrorReport parser_error_incomplete();

} // namespace kyr_parsers::gocad
