// The field tables of every record of the document model (XML name, presence, value reader, in
// declared order), the lists of variants chosen by element name, and the entry operations.

#include "frame.hpp"

#include <type_traits>
#include <variant>

#include "kyr_helper/overload.hpp"

namespace kyr_parsers::resqml {
namespace detail {

// One table entry: the name as it stands in the XML, whether it must be there, and a reader bound
// to the member at compile time. A name with a leading "@" is matched with an attribute, as the
// attribute keys carry that sign too. The member's own type selects how its value is read, so
// changing that type changes what the document may hold.
#define KYR_FIELD(R, member, xml, presence) \
  Field<R> { xml, Presence::presence, &read_member<R, &R::member> }
// The specialization is declared for every record before the readers below name RecordInfo, and
// its table is defined further down, so records can refer to one another in any order. The count
// is written here and again in KYR_FIELDS, and the two must agree or the definition does not match
// the declaration. More entries than the count do not compile; fewer would leave empty entries at
// the end.
#define KYR_RECORD(R, text, count) \
  template <>                      \
  struct RecordInfo<R> {           \
    static constexpr std::string_view name = text; \
    static const std::array<Field<R>, count> fields; \
  };

// ---- declarations (name texts) -------------------------------------------------------------------

KYR_RECORD(Citation, "struct Citation", 3)
KYR_RECORD(DataObjectReference, "struct DataObjectReference", 4)
KYR_RECORD(PropertyKind, "struct PropertyKind", 2)
KYR_RECORD(StringLookup, "struct StringLookup", 2)
KYR_RECORD(HorizonInterpretation, "struct HorizonInterpretation", 3)
KYR_RECORD(FaultInterpretation, "struct FaultInterpretation", 3)
KYR_RECORD(EarthModelInterpretation, "struct EarthModelInterpretation", 3)
KYR_RECORD(Hdf5Dataset, "struct Hdf5Dataset", 2)
KYR_RECORD(DatasetHelper<std::int64_t>, "struct DatasetHelper", 7)
KYR_RECORD(DatasetHelper<double>, "struct DatasetHelper", 7)
KYR_RECORD(DatasetHelper<bool>, "struct DatasetHelper", 10)
KYR_RECORD(IntegerOffset, "struct variant IntegerConstantArrayEnum::Offset", 2)
KYR_RECORD(IntegerLatticeArrayIntermediate, "struct IntegerLatticeArrayIntermediate", 1)
KYR_RECORD(Point3d, "struct Point3d", 3)
KYR_RECORD(Offset, "struct Offset", 2)
KYR_RECORD(DoubleHdf5Array, "struct DoubleHdf5Array", 1)
KYR_RECORD(Point3dHdf5Array, "struct Point3dHdf5Array", 1)
KYR_RECORD(ParametricLineArray, "struct ParametricLineArray", 4)
KYR_RECORD(SupportingGeometry, "struct SupportingGeometry", 4)
KYR_RECORD(PointDatasetProxy, "struct PointDatasetProxy", 7)
KYR_RECORD(PointGeometry, "struct PointGeometry", 2)
KYR_RECORD(Geometry, "struct Geometry", 2)
KYR_RECORD(Override, "struct Override", 2)
KYR_RECORD(Types, "struct Types", 1)
KYR_RECORD(Relationship, "struct Relationship", 3)
KYR_RECORD(Relationships, "struct Relationships", 1)
KYR_RECORD(ProjectedCrsEpsgCode, "struct ProjectedCrsEpsgCode", 1)
KYR_RECORD(LocalDepth3dCRS, "struct LocalDepth3dCRS", 10)
KYR_RECORD(LocalTime3dCRS, "struct LocalTime3dCRS", 11)
KYR_RECORD(TectonicBoundaryFeature, "struct TectonicBoundaryFeature", 2)
KYR_RECORD(GeneticBoundaryFeature, "struct GeneticBoundaryFeature", 2)
KYR_RECORD(OrganizationFeature, "struct OrganizationFeature", 1)
KYR_RECORD(EpcExternalPartReference, "struct EpcExternalPartReference", 1)
KYR_RECORD(Grid2dPatch, "struct Grid2dPatch", 4)
KYR_RECORD(Grid2dRepresentation, "struct Grid2dRepresentation", 4)
KYR_RECORD(TrianglePatch, "struct TrianglePatch", 5)
KYR_RECORD(TriangulatedPrecursor, "struct TriangulatedPrecursor", 2)
KYR_RECORD(NodePatch, "struct NodePatch", 3)
KYR_RECORD(PointSetRepresentation, "struct PointSetRepresentation", 4)
KYR_RECORD(ClosedPolylines, "struct ClosedPolylines", 2)
KYR_RECORD(LinePatch, "struct LinePatch", 4)
KYR_RECORD(PolylineSetRepresentation, "struct PolylineSetRepresentation", 5)
KYR_RECORD(ResqmlJaggedArray, "struct ResqmlJaggedArray", 2)
KYR_RECORD(ColumnLayerSplitCoordinateLines, "struct ColumnLayerSplitCoordinateLines", 3)
KYR_RECORD(KGaps, "struct KGaps", 2)
KYR_RECORD(IjkGridGeometry, "struct IjkGridGeometry", 8)
KYR_RECORD(IjkGridRepresentation, "struct IjkGridRepresentation", 8)
KYR_RECORD(ElementIndices, "struct ElementIndices", 2)
KYR_RECORD(SubRepresentationPatch, "struct SubRepresentationPatch", 3)
KYR_RECORD(SubRepresentation, "struct SubRepresentation", 5)
KYR_RECORD(GridConnectionSetRepresentation, "struct GridConnectionSetRepresentation", 6)
KYR_RECORD(PatchOfValues<double>, "struct PatchOfValues", 2)
KYR_RECORD(PatchOfValues<std::int64_t>, "struct PatchOfValues", 2)
KYR_RECORD(ContinuousProperty, "struct ContinuousProperty", 7)
KYR_RECORD(DiscreteProperty, "struct DiscreteProperty", 7)
KYR_RECORD(CategorialProperty, "struct CategorialProperty", 8)
KYR_RECORD(PropertyKindDesc, "struct PropertyKindDesc", 1)
KYR_RECORD(StringLookupTable, "struct StringLookupTable", 2)

// ---- special value readers -----------------------------------------------------------------------

// Numbers of a node-index lattice report "usize".
template <typename R, auto M>
Status read_usize(EventReader& rd, R& rec, const Source& s) {
  // A text that cannot be obtained leaves the function here with its error, before the record is
  // touched.
  KYR_TRY(auto t, source_text(rd, s));
  const auto v = parse_unsigned(t, UINT64_MAX);
  // The member is assigned after this check, so a text such as "abc" leaves it as it was. The full
  // 64-bit range is allowed.
  if (!v) return invalid_type(t, "usize");
  rec.*M = *v;
  return {};
}

// The Value of a boolean array: the boolean of a constant, or the integer that the values of a
// discrete property are compared with; anything else is refused as no boolean.
Status read_boolean_array_value(EventReader& rd, DatasetHelper<bool>& rec, const Source& s) {
  KYR_TRY(auto t, source_text(rd, s));
  // Either meaning is enough: "true" passes as a boolean, "7" as an integer, and "abc" as neither.
  // This reader sees the Value alone and not which form of array it belongs to, so it cannot
  // narrow the choice further.
  if (!parse_bool(t) && !parse_i64(t)) return invalid_type(t, "a boolean");
  // The text is kept as written, to be parsed once the form of the array is known. The move comes
  // after the check because the error message still needs the text.
  rec.value = std::move(t);
  return {};
}

// The areal rotation of a local CRS: the number in the element's text and the unit its `uom`
// attribute names, which the placing of positions converts.
template <typename R>
Status read_rotation(EventReader& rd, R& rec, const Source& s) {
  // Attributes exist where the source is an element; a source of plain text leaves the unit member
  // as it was, and so does an element without `uom`. The unit's name is stored without being
  // checked here.
  if (s.kind == Source::Kind::Element)
    for (const Attribute& a : s.element->attributes)
      if (a.key == "@uom") rec.areal_rotation_uom = a.value;
  // The attributes sit on the start event already in hand, so the loop above consumes nothing;
  // this call is what reads the number.
  return ValueReader<double>::read(rd, rec.areal_rotation, s);
}

// The position in this list is the number of the alternative in IntegerConstantArrayEnum, since
// with_alternative turns one into the other. Two swapped names would still compile, and then an
// Offset element would be read as a StartValue.
constexpr std::array<std::string_view, 2> kLatticeItems{"Offset", "StartValue"};
// The same rule of position holds here against TriangulatedSetChild. The list also goes into the
// error for an unknown name, so it has to hold the XML spelling.
constexpr std::array<std::string_view, 4> kTriangulatedItems{"Citation", "RepresentedInterpretation",
                                                             "SurfaceRole", "TrianglePatch"};

// A list of variants chosen by element name: text before the first child names the items word
// by word; from the first child element on, every child element is an item and non-blank text
// is the item "$text".
template <typename Item, typename ByElement, typename ByWord>
Status read_variants(EventReader& rd, std::vector<Item>& out, const Source& s,
                     std::span<const std::string_view> names, ByElement by_element, ByWord by_word) {
  // Gives the position of a name, or names.size() when the list lacks it. Callers must test for
  // that value before using the result, as with_alternative panics on a number past the last
  // alternative.
  auto index_of = [&](std::string_view n) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == n) return i;
    return names.size();
  };
  // A source that is no element has no children to read, so its words are the whole input and the
  // reader `rd` is left alone.
  if (s.kind != Source::Kind::Element) {
    std::string_view t = *s.text;
    while (!t.empty()) {
      // Traced on "  Offset StartValue": two blanks are dropped, the next blank is at 6, the word
      // is "Offset", and " StartValue" remains for the next round.
      const std::size_t b = t.find_first_not_of(" \t\r\n");
      // Nothing but blanks is left. An empty or blank text therefore ends in success without
      // adding an item.
      if (b == std::string_view::npos) break;
      t.remove_prefix(b);
      // The last word has no blank behind it, and the search then gives npos; the minimum turns
      // that into the rest of the text.
      const std::size_t e = std::min(t.find_first_of(" \t\r\n"), t.size());
      const std::string_view word = t.substr(0, e);
      // The word stays valid after this, because removing a prefix moves the view and not the
      // characters.
      t.remove_prefix(e);
      const std::size_t i = index_of(word);
      // Items of earlier words are already in `out` when a later word fails, so the list means
      // nothing after an error.
      if (i == names.size()) return unknown_variant(word, names);
      KYR_TRY(auto item, by_word(i));
      out.push_back(std::move(item));
    }
    return {};
  }
  {
    // The start event of the first child has been taken from the reader already and arrives as the
    // source. It has to be handled before the loop, which sees only what follows it.
    const std::size_t i = index_of(s.element->local_name());
    if (i == names.size()) return unknown_variant(s.element->local_name(), names);
    // by_element must consume the child up to and including its end. Otherwise the loop below
    // would take the child's content for siblings, or its end for the end of the parent.
    KYR_TRY(auto item, by_element(i, *s.element));
    out.push_back(std::move(item));
  }
  for (;;) {
    KYR_TRY(auto ev, rd.next());
    // Children consume their own ends, so an end seen here closes the enclosing element.
    if (ev.kind == Event::Kind::End) {
      // That end belongs to the reader of the enclosing record, which still waits for it, so it is
      // put back. The vector is filled with push_back because an initializer list would copy the
      // event.
      std::vector<Event> end;
      end.push_back(std::move(ev));
      rd.unread(std::move(end));
      return {};
    }
    if (ev.kind == Event::Kind::Text) {
      // Blank text is the indentation between elements. Any other text is refused, as neither list
      // of names holds "$text".
      if (is_blank_text(ev.text())) continue;
      return unknown_variant("$text", names);
    }
    // From the first child on, every sibling has to be in the list, so a record read this way can
    // have no further named child elements beside its items. Attributes are not affected, such as
    // the "@uuid" of TriangulatedPrecursor.
    const std::size_t i = index_of(ev.local_name());
    if (i == names.size()) return unknown_variant(ev.local_name(), names);
    KYR_TRY(auto item, by_element(i, ev));
    out.push_back(std::move(item));
  }
}

// Calls f with std::type_identity<T> of alternative number i of the variant V, so that an item
// chosen by its position in a list of names is read by its type.
template <typename V, typename F>
auto with_alternative(std::size_t i, F&& f) {
  // The index sequence supplies the candidate numbers 0, 1, ... as constants, which is what
  // variant_alternative_t needs; `i` itself is known only at run time.
  return [&]<std::size_t... K>(std::index_sequence<K...>) {
    // The type comes from f's answer for alternative 0, so f must answer with that type for the
    // others as well. The optional allows a result without a default constructor. With i = 1 the
    // first comparison fails, the second calls f, and the fold stops there; f runs at most once,
    // which matters because it may consume events.
    std::optional<decltype(f(std::type_identity<std::variant_alternative_t<0, V>>{}))> out;
    ((i == K && (out.emplace(f(std::type_identity<std::variant_alternative_t<K, V>>{})), true)) || ...);
    // No comparison matched, so the number is past the variant. The names' positions cannot lead
    // here as long as the static_asserts below hold.
    if (!out) kyr_helper::panic("a variant item past the list of names");
    return std::move(*out);
  }(std::make_index_sequence<std::variant_size_v<V>>{});
}

// Ensures that every position in a list of names has an alternative and the other way round. It
// compares the sizes and not the order, which has to be kept by hand.
static_assert(kLatticeItems.size() == std::variant_size_v<IntegerConstantArrayEnum>);
static_assert(kTriangulatedItems.size() == std::variant_size_v<TriangulatedSetChild>);

// Keeps the items in document order. How many offsets and start values there are, and which comes
// first, is not checked at this point.
Status read_lattice_items(EventReader& rd, IntegerLatticeArrayIntermediate& rec, const Source& s) {
  using Item = IntegerConstantArrayEnum;
  return read_variants(
      rd, rec.items, s, kLatticeItems,
      [&](std::size_t i, const Event& ev) {
        // The handler is chosen by type. A new alternative in the variant does not compile until
        // it has a handler both here and in the list for words below.
        return with_alternative<Item>(i, kyr_helper::Overload{
            [&](std::type_identity<IntegerOffset>) -> DocumentResult<Item> {
              // An offset is a record with a field table of its own, so the generic record reader
              // takes it from its start event.
              KYR_TRY(auto o, read_record<IntegerOffset>(rd, ev));
              return Item{o};
            },
            [&](std::type_identity<StartValue>) -> DocumentResult<Item> {
              // A start value is a bare number without a field table, so the element's text is
              // parsed directly, with the same range and the same "usize" in the error as in
              // read_usize.
              KYR_TRY(auto t, element_text(rd));
              const auto v = parse_unsigned(t, UINT64_MAX);
              if (!v) return invalid_type(t, "usize");
              return Item{StartValue{*v}};
            }});
      },
      [](std::size_t i) {
        // A word names an item but brings no content, and both kinds need some. A lattice given as
        // text thus fails at its first known word, while blank text yields an empty list.
        return with_alternative<Item>(i, kyr_helper::Overload{
            [](std::type_identity<IntegerOffset>) -> DocumentResult<Item> {
              return invalid_unit(RecordInfo<IntegerOffset>::name);
            },
            [](std::type_identity<StartValue>) -> DocumentResult<Item> { return invalid_unit("usize"); }});
      });
}

// The children of a triangulated set: records are read, markers (empty alternatives) skipped.
Status read_triangulated_children(EventReader& rd, TriangulatedPrecursor& rec, const Source& s) {
  using Item = TriangulatedSetChild;
  // Unlike the lattice, this goes by a property of the type and not by a handler per type. A new
  // alternative needs its name in the list and either an empty struct or a field table.
  return read_variants(
      rd, rec.children, s, kTriangulatedItems,
      [&](std::size_t i, const Event& ev) {
        return with_alternative<Item>(i, [&]<typename T>(std::type_identity<T>) -> DocumentResult<Item> {
          // The branch is taken at compile time, so that read_record and RecordInfo are not asked
          // for a marker type, which needs no field table.
          if constexpr (std::is_empty_v<T>) {
            // The element is still read to its end, as the loop in read_variants expects to stand
            // behind it. The marker is added to the list too, so the children keep their places.
            KYR_TRY_VOID(skip_element(rd));
            return Item{T{}};
          } else {
            KYR_TRY(auto r, read_record<T>(rd, ev));
            return Item{std::move(r)};
          }
        });
      },
      [](std::size_t i) {
        return with_alternative<Item>(i, []<typename T>(std::type_identity<T>) -> DocumentResult<Item> {
          // A marker has no content, so its bare name is a complete item; the name of a record
          // without its fields is an error.
          if constexpr (std::is_empty_v<T>) return Item{T{}};
          else return invalid_unit(RecordInfo<T>::name);
        });
      });
}

// ---- field tables --------------------------------------------------------------------------------

#define KYR_FIELDS(R, count) const std::array<Field<R>, count> RecordInfo<R>::fields

// The outer braces are those of std::array and the inner ones those of the array inside it. Both
// are needed because the entries are braced themselves.
KYR_FIELDS(Citation, 3){{KYR_FIELD(Citation, title, "Title", Required),
                         KYR_FIELD(Citation, originator, "Originator", Required),
                         KYR_FIELD(Citation, creation, "Creation", Required)}};
KYR_FIELDS(DataObjectReference, 4){{KYR_FIELD(DataObjectReference, content_type, "ContentType", Required),
                                    KYR_FIELD(DataObjectReference, title, "Title", Required),
                                    KYR_FIELD(DataObjectReference, uuid, "UUID", Required),
                                    KYR_FIELD(DataObjectReference, version_string, "VersionString", Optional)}};
// Both ways of naming a kind are optional, so the table accepts a document with one, both or
// neither; the choice between them is left to the code that uses the record.
KYR_FIELDS(PropertyKind, 2){{KYR_FIELD(PropertyKind, kind, "Kind", Optional),
                             KYR_FIELD(PropertyKind, local_property_kind, "LocalPropertyKind", Optional)}};
KYR_FIELDS(StringLookup, 2){{KYR_FIELD(StringLookup, key, "Key", Required),
                             KYR_FIELD(StringLookup, value, "Value", Required)}};
// The three interpretations have the same XML fields, so one table text serves them, provided that
// their members are named alike.
#define KYR_INTERPRETATION(R)                                                           \
  KYR_FIELDS(R, 3){{KYR_FIELD(R, uuid, "@uuid", Required), KYR_FIELD(R, domain, "Domain", Required), \
                    KYR_FIELD(R, interpreted_feature, "InterpretedFeature", Required)}};
KYR_INTERPRETATION(HorizonInterpretation)
KYR_INTERPRETATION(FaultInterpretation)
KYR_INTERPRETATION(EarthModelInterpretation)

KYR_FIELDS(Hdf5Dataset, 2){{KYR_FIELD(Hdf5Dataset, path_in_hdf_file, "PathInHdfFile", Required),
                            KYR_FIELD(Hdf5Dataset, hdf_proxy, "HdfProxy", Required)}};
// One flat record takes in the different forms of an array: a constant with Value and Count, or a
// dataset with its path and proxy, directly or under Values. Since the form decides which of them
// occur, just the "@type" that names it is required.
#define KYR_DATASET_HELPER(T)                                                                   \
  KYR_FIELDS(DatasetHelper<T>, 7){{KYR_FIELD(DatasetHelper<T>, path_in_hdf_file, "PathInHdfFile", Optional), \
                                   KYR_FIELD(DatasetHelper<T>, hdf_proxy, "HdfProxy", Optional),             \
                                   KYR_FIELD(DatasetHelper<T>, value, "Value", Optional),                    \
                                   KYR_FIELD(DatasetHelper<T>, count, "Count", Optional),                    \
                                   KYR_FIELD(DatasetHelper<T>, values, "Values", Optional),                  \
                                   KYR_FIELD(DatasetHelper<T>, null_value, "NullValue", Optional),           \
                                   KYR_FIELD(DatasetHelper<T>, type, "@type", Required)}};
// The boolean table below is written out, as it has three more entries (Indices, IndexIsTrue,
// Property) and reads its Value through read_boolean_array_value.
KYR_DATASET_HELPER(std::int64_t)
KYR_DATASET_HELPER(double)
KYR_FIELDS(DatasetHelper<bool>, 10){{KYR_FIELD(DatasetHelper<bool>, path_in_hdf_file, "PathInHdfFile", Optional),
                                     KYR_FIELD(DatasetHelper<bool>, hdf_proxy, "HdfProxy", Optional),
                                     Field<DatasetHelper<bool>>{"Value", Presence::Optional, &read_boolean_array_value},
                                     KYR_FIELD(DatasetHelper<bool>, count, "Count", Optional),
                                     KYR_FIELD(DatasetHelper<bool>, values, "Values", Optional),
                                     KYR_FIELD(DatasetHelper<bool>, null_value, "NullValue", Optional),
                                     KYR_FIELD(DatasetHelper<bool>, indices, "Indices", Optional),
                                     KYR_FIELD(DatasetHelper<bool>, index_is_true, "IndexIsTrue", Optional),
                                     KYR_FIELD(DatasetHelper<bool>, property, "Property", Optional),
                                     KYR_FIELD(DatasetHelper<bool>, type, "@type", Required)}};
// These use read_usize in place of KYR_FIELD, so that a bad number is reported with the type name
// "usize".
KYR_FIELDS(IntegerOffset, 2){{Field<IntegerOffset>{"Value", Presence::Required, &read_usize<IntegerOffset, &IntegerOffset::value>},
                              Field<IntegerOffset>{"Count", Presence::Required, &read_usize<IntegerOffset, &IntegerOffset::count>}}};
// "$value" stands for the element's content as a whole and not for a child of that name, so the
// items reach read_lattice_items unsorted.
KYR_FIELDS(IntegerLatticeArrayIntermediate, 1){
    {Field<IntegerLatticeArrayIntermediate>{"$value", Presence::Required, &read_lattice_items}}};

KYR_FIELDS(Point3d, 3){{KYR_FIELD(Point3d, coordinate1, "Coordinate1", Required),
                        KYR_FIELD(Point3d, coordinate2, "Coordinate2", Required),
                        KYR_FIELD(Point3d, coordinate3, "Coordinate3", Required)}};
// A lattice axis needs both, the direction and the spacings along it; AxisSums holds positions
// made of the two.
KYR_FIELDS(Offset, 2){{KYR_FIELD(Offset, offset, "Offset", Required), KYR_FIELD(Offset, spacing, "Spacing", Required)}};
KYR_FIELDS(DoubleHdf5Array, 1){{KYR_FIELD(DoubleHdf5Array, values, "Values", Required)}};
KYR_FIELDS(Point3dHdf5Array, 1){{KYR_FIELD(Point3dHdf5Array, coordinates, "Coordinates", Required)}};
// None is optional: PointLookup::parametric_at needs a line's kind, its control points and their
// parameters together to place a single point.
KYR_FIELDS(ParametricLineArray, 4){
    {KYR_FIELD(ParametricLineArray, control_point_parameters, "ControlPointParameters", Required),
     KYR_FIELD(ParametricLineArray, control_points, "ControlPoints", Required),
     KYR_FIELD(ParametricLineArray, knot_count, "KnotCount", Required),
     KYR_FIELD(ParametricLineArray, line_kind_indices, "LineKindIndices", Required)}};
// Two forms share this record: a lattice of its own (Origin and Offset), or nodes picked from
// another representation by their indices. That the members of a form come together cannot be
// expressed here, so all four are optional.
KYR_FIELDS(SupportingGeometry, 4){
    {KYR_FIELD(SupportingGeometry, origin, "Origin", Optional), KYR_FIELD(SupportingGeometry, offset, "Offset", Optional),
     KYR_FIELD(SupportingGeometry, node_indices_on_supporting_representation, "NodeIndicesOnSupportingRepresentation", Optional),
     KYR_FIELD(SupportingGeometry, supporting_representation, "SupportingRepresentation", Optional)}};
// Every form of point geometry in one flat record: Coordinates for explicit points,
// SupportingGeometry with ZValues, Parameters with ParametricLines, Origin with Offset for a
// lattice. point_dataset_from_proxy turns it into one of them and can refuse it.
KYR_FIELDS(PointDatasetProxy, 7){{KYR_FIELD(PointDatasetProxy, coordinates, "Coordinates", Optional),
                                  KYR_FIELD(PointDatasetProxy, supporting_geometry, "SupportingGeometry", Optional),
                                  KYR_FIELD(PointDatasetProxy, z_values, "ZValues", Optional),
                                  KYR_FIELD(PointDatasetProxy, parameters, "Parameters", Optional),
                                  KYR_FIELD(PointDatasetProxy, parametric_lines, "ParametricLines", Optional),
                                  KYR_FIELD(PointDatasetProxy, origin, "Origin", Optional),
                                  KYR_FIELD(PointDatasetProxy, offset, "Offset", Optional)}};
// PointGeometry and Geometry have the same XML fields but are separate types, each with its own
// name in error messages. A field added to one is not added to the other.
KYR_FIELDS(PointGeometry, 2){{KYR_FIELD(PointGeometry, local_crs, "LocalCrs", Required),
                              KYR_FIELD(PointGeometry, points, "Points", Required)}};
KYR_FIELDS(Geometry, 2){{KYR_FIELD(Geometry, local_crs, "LocalCrs", Required), KYR_FIELD(Geometry, points, "Points", Required)}};

KYR_FIELDS(Override, 2){{KYR_FIELD(Override, part_name, "@PartName", Required),
                         KYR_FIELD(Override, content_type, "@ContentType", Required)}};
KYR_FIELDS(Types, 1){{KYR_FIELD(Types, override_, "Override", Required)}};
KYR_FIELDS(Relationship, 3){{KYR_FIELD(Relationship, id, "@Id", Required), KYR_FIELD(Relationship, target, "@Target", Required),
                             KYR_FIELD(Relationship, type, "@Type", Required)}};
// This is the record around the list. The alias of the same name in reader_support.hpp is the bare
// vector; if that header were included here, the alias would hide the record inside this
// namespace.
KYR_FIELDS(Relationships, 1){{KYR_FIELD(Relationships, relationship, "Relationship", Required)}};

KYR_FIELDS(ProjectedCrsEpsgCode, 1){{KYR_FIELD(ProjectedCrsEpsgCode, epsg_code, "EpsgCode", Optional)}};
// ArealRotation has its own reader because it fills two members, the angle and its unit. For a
// depth CRS the three offsets are required and the projected CRS may be absent.
KYR_FIELDS(LocalDepth3dCRS, 10){{KYR_FIELD(LocalDepth3dCRS, uuid, "@uuid", Required),
                                 KYR_FIELD(LocalDepth3dCRS, x_offset, "XOffset", Required),
                                 KYR_FIELD(LocalDepth3dCRS, y_offset, "YOffset", Required),
                                 KYR_FIELD(LocalDepth3dCRS, z_offset, "ZOffset", Required),
                                 Field<LocalDepth3dCRS>{"ArealRotation", Presence::Required, &read_rotation<LocalDepth3dCRS>},
                                 KYR_FIELD(LocalDepth3dCRS, projected_axis_order, "ProjectedAxisOrder", Required),
                                 KYR_FIELD(LocalDepth3dCRS, projected_uom, "ProjectedUom", Required),
                                 KYR_FIELD(LocalDepth3dCRS, vertical_uom, "VerticalUom", Required),
                                 KYR_FIELD(LocalDepth3dCRS, z_increasing_downward, "ZIncreasingDownward", Required),
                                 KYR_FIELD(LocalDepth3dCRS, projected_crs, "ProjectedCrs", Optional)}};
// For a time CRS it is the other way round: the projected CRS is required and the offsets may be
// absent. Code that handles both kinds of CRS has to allow for either gap.
KYR_FIELDS(LocalTime3dCRS, 11){{KYR_FIELD(LocalTime3dCRS, uuid, "@uuid", Required),
                               Field<LocalTime3dCRS>{"ArealRotation", Presence::Required, &read_rotation<LocalTime3dCRS>},
                               KYR_FIELD(LocalTime3dCRS, projected_axis_order, "ProjectedAxisOrder", Required),
                               KYR_FIELD(LocalTime3dCRS, projected_uom, "ProjectedUom", Required),
                               KYR_FIELD(LocalTime3dCRS, vertical_uom, "VerticalUom", Required),
                               KYR_FIELD(LocalTime3dCRS, z_increasing_downward, "ZIncreasingDownward", Required),
                               KYR_FIELD(LocalTime3dCRS, time_uom, "TimeUom", Required),
                               KYR_FIELD(LocalTime3dCRS, projected_crs, "ProjectedCrs", Required),
                               KYR_FIELD(LocalTime3dCRS, x_offset, "XOffset", Optional),
                               KYR_FIELD(LocalTime3dCRS, y_offset, "YOffset", Optional),
                               KYR_FIELD(LocalTime3dCRS, z_offset, "ZOffset", Optional)}};

KYR_FIELDS(TectonicBoundaryFeature, 2){{KYR_FIELD(TectonicBoundaryFeature, uuid, "@uuid", Required),
                                        KYR_FIELD(TectonicBoundaryFeature, tectonic_boundary_kind, "TectonicBoundaryKind", Required)}};
KYR_FIELDS(GeneticBoundaryFeature, 2){{KYR_FIELD(GeneticBoundaryFeature, uuid, "@uuid", Required),
                                       KYR_FIELD(GeneticBoundaryFeature, genetic_boundary_kind, "GeneticBoundaryKind", Required)}};
// The UUID is enough to find the object that a reference names; the remaining content is not taken
// into the model.
KYR_FIELDS(OrganizationFeature, 1){{KYR_FIELD(OrganizationFeature, uuid, "@uuid", Required)}};
KYR_FIELDS(EpcExternalPartReference, 1){{KYR_FIELD(EpcExternalPartReference, uuid, "@uuid", Required)}};

KYR_FIELDS(Grid2dPatch, 4){{KYR_FIELD(Grid2dPatch, patch_index, "PatchIndex", Required),
                            KYR_FIELD(Grid2dPatch, fastest_axis_count, "FastestAxisCount", Required),
                            KYR_FIELD(Grid2dPatch, slowest_axis_count, "SlowestAxisCount", Required),
                            KYR_FIELD(Grid2dPatch, geometry, "Geometry", Required)}};
KYR_FIELDS(Grid2dRepresentation, 4){{KYR_FIELD(Grid2dRepresentation, citation, "Citation", Required),
                                     KYR_FIELD(Grid2dRepresentation, uuid, "@uuid", Required),
                                     KYR_FIELD(Grid2dRepresentation, represented_interpretation, "RepresentedInterpretation", Optional),
                                     KYR_FIELD(Grid2dRepresentation, grid2d_patch, "Grid2dPatch", Required)}};
KYR_FIELDS(TrianglePatch, 5){{KYR_FIELD(TrianglePatch, patch_index, "PatchIndex", Required),
                              KYR_FIELD(TrianglePatch, count, "Count", Required),
                              KYR_FIELD(TrianglePatch, node_count, "NodeCount", Required),
                              KYR_FIELD(TrianglePatch, triangles, "Triangles", Required),
                              KYR_FIELD(TrianglePatch, geometry, "Geometry", Required)}};
// The child elements come in a mixture of names, so they are collected as one list through
// "$value", and the citation or the patches have to be looked up among the children. An element
// whose name is not in kTriangulatedItems fails the document.
KYR_FIELDS(TriangulatedPrecursor, 2){{KYR_FIELD(TriangulatedPrecursor, uuid, "@uuid", Required),
                                      Field<TriangulatedPrecursor>{"$value", Presence::Required, &read_triangulated_children}}};

KYR_FIELDS(NodePatch, 3){{KYR_FIELD(NodePatch, patch_index, "PatchIndex", Required), KYR_FIELD(NodePatch, count, "Count", Required),
                          KYR_FIELD(NodePatch, geometry, "Geometry", Required)}};
KYR_FIELDS(PointSetRepresentation, 4){{KYR_FIELD(PointSetRepresentation, citation, "Citation", Required),
                                       KYR_FIELD(PointSetRepresentation, uuid, "@uuid", Required),
                                       KYR_FIELD(PointSetRepresentation, represented_interpretation, "RepresentedInterpretation", Optional),
                                       KYR_FIELD(PointSetRepresentation, node_patches, "NodePatch", Required)}};
// Value and Count are both required, so this fits an array given as a constant and a count.
KYR_FIELDS(ClosedPolylines, 2){{KYR_FIELD(ClosedPolylines, value, "Value", Required), KYR_FIELD(ClosedPolylines, count, "Count", Required)}};
KYR_FIELDS(LinePatch, 4){{KYR_FIELD(LinePatch, patch_index, "PatchIndex", Required),
                          KYR_FIELD(LinePatch, closed_polylines, "ClosedPolylines", Required),
                          KYR_FIELD(LinePatch, node_count_per_polyline, "NodeCountPerPolyline", Required),
                          KYR_FIELD(LinePatch, geometry, "Geometry", Required)}};
KYR_FIELDS(PolylineSetRepresentation, 5){
    {KYR_FIELD(PolylineSetRepresentation, citation, "Citation", Required), KYR_FIELD(PolylineSetRepresentation, uuid, "@uuid", Required),
     KYR_FIELD(PolylineSetRepresentation, represented_interpretation, "RepresentedInterpretation", Optional),
     KYR_FIELD(PolylineSetRepresentation, line_role, "LineRole", Optional),
     KYR_FIELD(PolylineSetRepresentation, line_patches, "LinePatch", Required)}};

// A list of lists in flat form: CumulativeLength holds the end of each list within Elements. With
// 2 and 5, the first list is elements 0 and 1 and the second is elements 2 to 4.
KYR_FIELDS(ResqmlJaggedArray, 2){{KYR_FIELD(ResqmlJaggedArray, elements, "Elements", Required),
                                  KYR_FIELD(ResqmlJaggedArray, cumulative_length, "CumulativeLength", Required)}};
KYR_FIELDS(ColumnLayerSplitCoordinateLines, 3){
    {KYR_FIELD(ColumnLayerSplitCoordinateLines, count, "Count", Required),
     KYR_FIELD(ColumnLayerSplitCoordinateLines, pillar_indices, "PillarIndices", Required),
     KYR_FIELD(ColumnLayerSplitCoordinateLines, columns_per_split_coordinate_line, "ColumnsPerSplitCoordinateLine", Required)}};
// Three layers with a gap after the first can be passed to Elements::layered_grid as 0, none, 1,
// 2. The gap takes a place in the grid but no row of the values, so rows() still gives 3.
KYR_FIELDS(KGaps, 2){{KYR_FIELD(KGaps, count, "Count", Required), KYR_FIELD(KGaps, gap_after_layer, "GapAfterLayer", Required)}};
// PillarGeometryIsDefined is optional for the document, although reading the grid as an s-grid
// needs it. A grid without it is parsed, and check_ijk_grid_as_sgrid is the place that decides on
// it.
KYR_FIELDS(IjkGridGeometry, 8){{KYR_FIELD(IjkGridGeometry, grid_is_righthanded, "GridIsRighthanded", Optional),
                                KYR_FIELD(IjkGridGeometry, k_direction, "KDirection", Required),
                                KYR_FIELD(IjkGridGeometry, pillar_geometry_is_defined, "PillarGeometryIsDefined", Optional),
                                KYR_FIELD(IjkGridGeometry, pillar_shape, "PillarShape", Optional),
                                KYR_FIELD(IjkGridGeometry, cell_geometry_is_defined, "CellGeometryIsDefined", Optional),
                                KYR_FIELD(IjkGridGeometry, split_coordinate_lines, "SplitCoordinateLines", Optional),
                                KYR_FIELD(IjkGridGeometry, points, "Points", Required),
                                KYR_FIELD(IjkGridGeometry, local_crs, "LocalCrs", Required)}};
KYR_FIELDS(IjkGridRepresentation, 8){{KYR_FIELD(IjkGridRepresentation, citation, "Citation", Required),
                                      KYR_FIELD(IjkGridRepresentation, uuid, "@uuid", Required),
                                      KYR_FIELD(IjkGridRepresentation, represented_interpretation, "RepresentedInterpretation", Optional),
                                      KYR_FIELD(IjkGridRepresentation, ni, "Ni", Required),
                                      KYR_FIELD(IjkGridRepresentation, nj, "Nj", Required),
                                      KYR_FIELD(IjkGridRepresentation, nk, "Nk", Required),
                                      KYR_FIELD(IjkGridRepresentation, geometry, "Geometry", Required),
                                      KYR_FIELD(IjkGridRepresentation, k_gaps, "KGaps", Optional)}};

KYR_FIELDS(ElementIndices, 2){{KYR_FIELD(ElementIndices, indexable_element, "IndexableElement", Required),
                               KYR_FIELD(ElementIndices, indices, "Indices", Required)}};
KYR_FIELDS(SubRepresentationPatch, 3){{KYR_FIELD(SubRepresentationPatch, patch_index, "PatchIndex", Required),
                                       KYR_FIELD(SubRepresentationPatch, count, "Count", Required),
                                       KYR_FIELD(SubRepresentationPatch, element_indices, "ElementIndices", Required)}};
KYR_FIELDS(SubRepresentation, 5){{KYR_FIELD(SubRepresentation, citation, "Citation", Required),
                                  KYR_FIELD(SubRepresentation, uuid, "@uuid", Required),
                                  KYR_FIELD(SubRepresentation, represented_interpretation, "RepresentedInterpretation", Optional),
                                  KYR_FIELD(SubRepresentation, supporting_representation, "SupportingRepresentation", Required),
                                  KYR_FIELD(SubRepresentation, sub_representation_patch, "SubRepresentationPatch", Required)}};
// Here the interpretation is required, while the other representations in these tables may lack
// it, and no citation is read.
KYR_FIELDS(GridConnectionSetRepresentation, 6){
    {KYR_FIELD(GridConnectionSetRepresentation, uuid, "@uuid", Required),
     KYR_FIELD(GridConnectionSetRepresentation, represented_interpretation, "RepresentedInterpretation", Required),
     KYR_FIELD(GridConnectionSetRepresentation, count, "Count", Required),
     KYR_FIELD(GridConnectionSetRepresentation, cell_index_pairs, "CellIndexPairs", Required),
     KYR_FIELD(GridConnectionSetRepresentation, local_face_per_cell_index_pairs, "LocalFacePerCellIndexPairs", Optional),
     KYR_FIELD(GridConnectionSetRepresentation, grid, "Grid", Required)}};

// The two value types need a table each, as RecordInfo is specialized per type; the macro keeps
// their entries the same.
#define KYR_PATCH(T)                                                                                  \
  KYR_FIELDS(PatchOfValues<T>, 2){{KYR_FIELD(PatchOfValues<T>, representation_patch_index, "RepresentationPatchIndex", Optional), \
                                   KYR_FIELD(PatchOfValues<T>, values, "Values", Required)}};
KYR_PATCH(double)
KYR_PATCH(std::int64_t)
#define KYR_PROPERTY_FIELDS(R)                                                                   \
  KYR_FIELD(R, citation, "Citation", Required), KYR_FIELD(R, uuid, "@uuid", Required),           \
      KYR_FIELD(R, count, "Count", Required), KYR_FIELD(R, indexable_element, "IndexableElement", Required), \
      KYR_FIELD(R, supporting_representation, "SupportingRepresentation", Required),              \
      KYR_FIELD(R, property_kind, "PropertyKind", Required), KYR_FIELD(R, patch_of_values, "PatchOfValues", Required)
KYR_FIELDS(ContinuousProperty, 7){{KYR_PROPERTY_FIELDS(ContinuousProperty)}};
KYR_FIELDS(DiscreteProperty, 7){{KYR_PROPERTY_FIELDS(DiscreteProperty)}};
// The seven shared entries and the lookup make eight. An entry added to KYR_PROPERTY_FIELDS
// changes the counts of all three property records, here and in their KYR_RECORD lines.
KYR_FIELDS(CategorialProperty, 8){{KYR_PROPERTY_FIELDS(CategorialProperty), KYR_FIELD(CategorialProperty, lookup, "Lookup", Required)}};
KYR_FIELDS(PropertyKindDesc, 1){{KYR_FIELD(PropertyKindDesc, uuid, "@uuid", Required)}};
// The table's Value elements are the entries, whereas the "Value" in StringLookup is the text of
// one entry; the two names are matched at different depths.
KYR_FIELDS(StringLookupTable, 2){{KYR_FIELD(StringLookupTable, uuid, "@uuid", Required),
                                  KYR_FIELD(StringLookupTable, value, "Value", Required)}};

// Reads in two steps, as the form of the points is known only after their fields have been seen:
// first everything into the flat proxy, then the proxy into the one form it describes.
Status ValueReader<PointDataset>::read(EventReader& rd, PointDataset& out, const Source& s) {
  // Points consist of child elements, so plain text can never describe them. The error names the
  // proxy record as what was expected.
  if (s.kind != Source::Kind::Element) return invalid_type(*s.text, RecordInfo<PointDatasetProxy>::name);
  KYR_TRY(auto proxy, read_record<PointDatasetProxy>(rd, *s.element));
  auto p = point_dataset_from_proxy(std::move(proxy));
  // The conversion knows nothing of the document, so its error is turned into a document error
  // here. `out` is assigned after this and stays unchanged on failure.
  if (!p) return doc_error(std::move(p).error());
  out = std::move(*p);
  return {};
}

} // namespace detail

// ---- entry operations ------------------------------------------------------------------------------

template <typename R>
DocumentResult<R> read_document(ByteStream& in) {
  // The reader lives for this one call and takes the stream from where it stands, so a stream
  // serves one document.
  detail::EventReader rd(in);
  // What is passed is the record's name text, such as "struct Citation", and not an XML name. The
  // caller therefore has to know which record the stream holds.
  KYR_TRY(auto root, rd.root(detail::RecordInfo<R>::name));
  // The root's start event goes along because it carries the attributes, among them the "@uuid"
  // that many records require.
  return detail::read_record<R>(rd, root);
}

template <typename R>
std::size_t field_from_element_name(std::string_view name) {
  // Looks the name up in the same table that the reading uses, so the answer depends on the order
  // of the entries; moving an entry changes the number.
  return detail::field_index<R>(name);
}

// Both templates are defined in this source file, so other files can link only to the
// instantiations made here. A new record that is to be read by itself needs a line below, or its
// callers fail at link time.
#define KYR_DOCUMENT(R)                                                   \
  template DocumentResult<R> read_document<R>(ByteStream&);               \
  template std::size_t field_from_element_name<R>(std::string_view);
// Nested records such as Override or KGaps are listed too and can be read as documents of their
// own. DoubleHdf5Array and Point3dHdf5Array have tables but no line here, so they are read just as
// parts of other records.
KYR_DOCUMENT(Citation)
KYR_DOCUMENT(DataObjectReference)
KYR_DOCUMENT(PropertyKind)
KYR_DOCUMENT(HorizonInterpretation)
KYR_DOCUMENT(FaultInterpretation)
KYR_DOCUMENT(EarthModelInterpretation)
KYR_DOCUMENT(Hdf5Dataset)
KYR_DOCUMENT(DatasetHelper<std::int64_t>)
KYR_DOCUMENT(DatasetHelper<double>)
KYR_DOCUMENT(DatasetHelper<bool>)
KYR_DOCUMENT(IntegerLatticeArrayIntermediate)
KYR_DOCUMENT(Point3d)
KYR_DOCUMENT(Offset)
KYR_DOCUMENT(ParametricLineArray)
KYR_DOCUMENT(SupportingGeometry)
KYR_DOCUMENT(PointDatasetProxy)
KYR_DOCUMENT(PointGeometry)
KYR_DOCUMENT(Geometry)
KYR_DOCUMENT(Types)
KYR_DOCUMENT(Relationships)
KYR_DOCUMENT(LocalDepth3dCRS)
KYR_DOCUMENT(LocalTime3dCRS)
KYR_DOCUMENT(TectonicBoundaryFeature)
KYR_DOCUMENT(GeneticBoundaryFeature)
KYR_DOCUMENT(OrganizationFeature)
KYR_DOCUMENT(EpcExternalPartReference)
KYR_DOCUMENT(Grid2dRepresentation)
KYR_DOCUMENT(TriangulatedPrecursor)
KYR_DOCUMENT(PointSetRepresentation)
KYR_DOCUMENT(PolylineSetRepresentation)
KYR_DOCUMENT(IjkGridRepresentation)
KYR_DOCUMENT(SubRepresentation)
KYR_DOCUMENT(GridConnectionSetRepresentation)
KYR_DOCUMENT(ContinuousProperty)
KYR_DOCUMENT(DiscreteProperty)
KYR_DOCUMENT(CategorialProperty)
KYR_DOCUMENT(PropertyKindDesc)
KYR_DOCUMENT(StringLookupTable)
KYR_DOCUMENT(StringLookup)
KYR_DOCUMENT(KGaps)
KYR_DOCUMENT(ClosedPolylines)
KYR_DOCUMENT(Grid2dPatch)
KYR_DOCUMENT(TrianglePatch)
KYR_DOCUMENT(NodePatch)
KYR_DOCUMENT(LinePatch)
KYR_DOCUMENT(ProjectedCrsEpsgCode)
KYR_DOCUMENT(ElementIndices)
KYR_DOCUMENT(SubRepresentationPatch)
KYR_DOCUMENT(IjkGridGeometry)
KYR_DOCUMENT(PatchOfValues<double>)
KYR_DOCUMENT(PatchOfValues<std::int64_t>)
KYR_DOCUMENT(ColumnLayerSplitCoordinateLines)
KYR_DOCUMENT(ResqmlJaggedArray)
KYR_DOCUMENT(IntegerOffset)
KYR_DOCUMENT(Override)
KYR_DOCUMENT(Relationship)

} // namespace kyr_parsers::resqml
