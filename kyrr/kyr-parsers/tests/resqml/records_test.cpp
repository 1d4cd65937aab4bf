// The records of the RESQML document model, family by family: common elements, value arrays and
// lattices, points, surfaces, point and polyline sets, IJK grids, CRSs, features,
// sub-representations, grid connection sets, properties, property kinds and string tables, and
// the package documents with their content types and relationship Ids.

#include <gtest/gtest.h>

#include "kyr_parsers/resqml/epc.hpp"
#include "resqml/resqml_xml.hpp"

namespace kyr_parsers::resqml {
namespace {

using namespace test;

// One input document and the result it must give. The expected text is compared as a whole string,
// so the wording of a message, its backticks and the order of listed names are all part of what
// the tests pin down.
struct Case {
  std::string xml;
  std::string expected; ///< "ok" or the whole error text
};

// R cannot be deduced from the cases, so each call names the record type to read. The check inside
// is an EXPECT, so a failing row does not hide the rows after it, and the trace prints that row's
// XML beside the failure.
template <typename R>
void expect_outcomes(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(outcome<R>(c.xml), c.expected);
  }
}

// Covers the records that other records embed: the citation, the reference to another object and
// the property kind, then two interpretations built from them. Later tests use citation() and
// dor() as ready-made parts, so a failure here is the one to look at first.
TEST(ResqmlRecords, CommonElementsAndInterpretations) {
  // The children stand in a different order from the members of Citation, which shows that they
  // are matched by name. Creation holds plain words rather than a date: its text is kept as
  // written and not parsed. Editor and Format are accepted but do not appear in the compared
  // record.
  const std::string cit = "<Citation><Creation>a plain word</Creation><Editor>e</Editor><Originator>o</Originator>"
                          "<Format>f</Format><Title>t</Title></Citation>";
  auto c = read_document<Citation>(cit);
  // An ASSERT rather than an EXPECT, because the next line dereferences the result. The same
  // pairing recurs through the tests: stop if the read failed, then look inside.
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (Citation{"t", "o", "a plain word"}));
  // The second row lacks both Originator and Creation and the message names Originator alone, so
  // only the first missing field is reported. The empty document fails earlier, as there is no
  // root element to read fields from.
  expect_outcomes<Citation>({
      {"<c><Title>a</Title><Title>b</Title><Originator>o</Originator><Creation>c</Creation></c>", "duplicate field `Title`"},
      {"<c><Title>a</Title></c>", "missing field `Originator`"},
      {"", "unexpected `Event::Eof`"},
  });
  // Absent and empty are different results for an optional text. Without VersionString the member
  // is unset; with an empty VersionString element, as in the next document, it is set and holds
  // the empty string.
  auto no_version = read_document<DataObjectReference>(dor("r"));
  ASSERT_TRUE(no_version);
  EXPECT_FALSE(no_version->version_string);
  auto empty_version = read_document<DataObjectReference>(
      fmt::format("<r><ContentType>c</ContentType><Title>t</Title><UUID>{}</UUID><VersionString/></r>", kUuidA));
  ASSERT_TRUE(empty_version);
  EXPECT_EQ(empty_version->version_string, "");
  // In the first row UUID is given as an attribute, and the element is still reported missing.
  // Attributes are separate fields whose names carry an @ in messages, so neither can stand in for
  // the other.
  expect_outcomes<DataObjectReference>({
      {fmt::format("<r UUID=\"{}\"><ContentType>c</ContentType><Title>t</Title></r>", kUuidA), "missing field `UUID`"},
      {"<r><Title>t</Title></r>", "missing field `ContentType`"},
  });
  // Kind is free text here and is not checked against a list of standard kinds. Both children are
  // optional, so an element with neither of them reads as a default PropertyKind and is no error.
  auto kind_only = read_document<PropertyKind>("<k><Kind>not a standard kind</Kind></k>");
  ASSERT_TRUE(kind_only);
  EXPECT_EQ(kind_only->kind, "not a standard kind");
  EXPECT_FALSE(kind_only->local_property_kind);
  auto neither = read_document<PropertyKind>("<k/>");
  ASSERT_TRUE(neither);
  EXPECT_EQ(*neither, PropertyKind{});
  // An empty LocalPropertyKind counts as present, so it is read as a reference and fails on the
  // first required field of one. Marked xsi:nil="true" it counts as absent, and the same empty
  // element reads without error.
  expect_outcomes<PropertyKind>({
      {"<k><LocalPropertyKind/></k>", "missing field `ContentType`"},
      {fmt::format("<k {}><LocalPropertyKind xsi:nil=\"true\"/></k>", kXsi), "ok"},
  });

  // The root carries kUuidA while dor() writes kUuidB into the reference. The check on
  // interpreted_feature.uuid below therefore proves that the value came from the nested reference
  // and not from the uuid attribute of the interpretation itself.
  const std::string fault = fmt::format("<f uuid=\"{}\">{}<Domain>depth</Domain>{}</f>", kUuidA, citation(),
                                        dor("InterpretedFeature"));
  auto f = read_document<FaultInterpretation>(fault);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->domain, "depth");
  EXPECT_EQ(uuid_text(f->interpreted_feature.uuid), kUuidB);
  // The second row has nothing at all, and the uuid attribute is the field reported, ahead of any
  // missing child element. A document that is only text has no element to open, so the message
  // quotes the text and names the struct that was wanted.
  expect_outcomes<EarthModelInterpretation>({
      {fmt::format("<e uuid=\"{}\">{}</e>", kUuidA, dor("InterpretedFeature")), "missing field `Domain`"},
      {"<e/>", "missing field `@uuid`"},
      {"just text", "invalid type: string \"just text\", expected struct EarthModelInterpretation"},
  });
  expect_outcomes<FaultInterpretation>({{"text", "invalid type: string \"text\", expected struct FaultInterpretation"},
                                        {"", "unexpected `Event::Eof`"}});
}

// Reading an array takes two steps: the XML is read into a helper, then the helper is turned into
// a dataset. Either can fail, and their errors have different types, a record with a message and a
// bare string; this folds both into one text. The helper is moved into the second step and must
// not be used afterwards.
template <typename T>
std::string dataset_outcome(const std::string& xml) {
  auto h = read_document<DatasetHelper<T>>(xml);
  if (!h) return h.error().message;
  auto d = dataset_from_helper<T>(std::move(*h));
  return d ? std::string("ok") : d.error();
}

// Covers how an array element is turned into one of its possible sources. The children present
// decide the form; the type attribute is required and kept as text, but it does not select the
// form.
TEST(ResqmlRecords, ValueArrays) {
  const std::string proxy = dor("HdfProxy");
  // Wraps a body in an element with the given xsi:type. kXsi goes in first, as the xsi prefix of
  // the type attribute has to be declared on the element.
  auto e = [&](std::string_view type, const std::string& body) {
    return fmt::format("<a {} xsi:type=\"{}\">{}</a>", kXsi, type, body);
  };
  // Nested Values: stored in HDF5 with the null value and the type text as written.
  auto h = read_document<DatasetHelper<std::int64_t>>(e("resqml2:IntegerHdf5Array",
      "<NullValue>-1</NullValue><Values><PathInHdfFile>/p</PathInHdfFile>" + proxy + "</Values><Value>3</Value><Count>2</Count>"));
  ASSERT_TRUE(h);
  auto d = dataset_from_helper(std::move(*h));
  ASSERT_TRUE(d);
  // NullValue belongs to the dataset, not to its source, so it is checked on d itself. It is
  // optional: the bare dataset read further down has none and leaves the member unset.
  EXPECT_EQ(d->null_value, -1);
  EXPECT_EQ(d->tpe, "resqml2:IntegerHdf5Array");
  // The element also holds Value 3 and Count 2, which on their own would make a constant array.
  // Finding an Hdf5Dataset here shows that Values takes precedence when both are given.
  ASSERT_TRUE(std::holds_alternative<Hdf5Dataset>(d->source));
  EXPECT_EQ(std::get<Hdf5Dataset>(d->source).path_in_hdf_file, "/p");
  // A bare HDF5 dataset element, a constant.
  auto bare = read_document<DatasetHelper<double>>(e("eml:Hdf5Dataset", "<PathInHdfFile>/q</PathInHdfFile>" + proxy));
  // In this form the path and the proxy stand directly under the array element, with no Values
  // element around them. It ends in the same kind of dataset as the nested form.
  ASSERT_TRUE(bare);
  auto bd = dataset_from_helper(std::move(*bare));
  ASSERT_TRUE(bd);
  EXPECT_FALSE(bd->null_value);
  auto flag = read_document<DatasetHelper<bool>>(e("resqml2:BooleanConstantArray", "<Value>1</Value><Count>10</Count>"));
  ASSERT_TRUE(flag);
  auto fd = dataset_from_helper(std::move(*flag));
  ASSERT_TRUE(fd);
  // The value was written as 1 and reads as true. The rows of this test accept true, false, 1 and
  // 0 as booleans, and refuse True, yes and 2.
  EXPECT_EQ(std::get<ConstantArray<bool>>(fd->source), (ConstantArray<bool>{true, 10}));

  // The first row is named as an HDF5 array of doubles yet reads as an integer constant, because
  // it has Value and Count. The second has a path without its proxy, and is refused even though a
  // complete constant stands beside it. A nil Value counts as absent, while an empty one is read
  // as a number and fails. Two type attributes with different prefixes clash, since the prefix is
  // not part of the field name, and an unprefixed type serves as well.
  const std::vector<std::pair<std::string, std::string>> integer_cases = {
      {e("resqml2:DoubleHdf5Array", "<Value>2</Value><Count>+7</Count>"), "ok"},
      {e("t", "<PathInHdfFile>/p</PathInHdfFile><Value>1</Value><Count>1</Count>"), "Unknown dataset structure"},
      {e("t", "<Value>1</Value>"), "Unknown dataset structure"},
      {e("t", "<Count>1</Count>"), "Unknown dataset structure"},
      {e("t", proxy), "Unknown dataset structure"},
      {e("t", ""), "Unknown dataset structure"},
      {"<a><Value>1</Value><Count>1</Count></a>", "missing field `@type`"},
      {e("t", "<Value>2.5</Value><Count>1</Count>"), "invalid type: string \"2.5\", expected i64"},
      {e("t", "<Value></Value><Count>1</Count>"), "invalid type: string \"\", expected i64"},
      {e("t", "<Value xsi:nil=\"true\"/><Count>1</Count>"), "Unknown dataset structure"},
      {e("t", "<Value>1</Value><Count>-7</Count>"), "invalid type: string \"-7\", expected u64"},
      {e("t", "<Value>1</Value><Value>1</Value>"), "duplicate field `Value`"},
      {e("t", "<Values>" + proxy + "</Values>"), "missing field `PathInHdfFile`"},
      {e("t", "<Values><PathInHdfFile>/p</PathInHdfFile></Values>"), "missing field `HdfProxy`"},
      {e("t", "<StartValue>0</StartValue><Offset><Value>1</Value><Count>2</Count></Offset>"), "Unknown dataset structure"},
      {fmt::format("<a {} xmlns:o=\"urn:o\" xsi:type=\"a\" o:type=\"b\"/>", kXsi), "duplicate field `@type`"},
      {"<a type=\"plain\"><Value>1</Value><Count>1</Count></a>", "ok"},
  };
  for (const auto& [xml, expected] : integer_cases) {
    SCOPED_TRACE(xml);
    EXPECT_EQ(dataset_outcome<std::int64_t>(xml), expected);
  }
  // The same text 2.5 was refused above for integers. What a Value may contain follows from the
  // template argument, not from the type attribute of the element, which is just t in both cases.
  EXPECT_EQ(dataset_outcome<double>(e("t", "<Value>2.5</Value><Count>1</Count>")), "ok");
  EXPECT_EQ(dataset_outcome<bool>(e("t", "<Value>True</Value><Count>1</Count>")),
            "invalid type: string \"True\", expected a boolean");

  // Every boolean array form of RESQML 2.0.1.
  const std::string indices = "<Indices xsi:type=\"resqml2:IntegerHdf5Array\"><NullValue>-1</NullValue><Values>"
                              "<PathInHdfFile>/closed</PathInHdfFile>" + proxy + "</Values></Indices>";
  using Bools = DatasetSources<bool>::type;
  // The expected side holds the whole source and not merely "ok", so a body that reads as the
  // wrong form, or as the right form with a wrong flag or count, also fails.
  struct BoolCase {
    std::string body;
    std::variant<Bools, std::string> expected; ///< the source read, or the error text
  };
  // The reference is read from the same proxy text that the bodies contain, so the expected and
  // the read datasets can be compared member by member. The result is dereferenced at once, which
  // relies on dor() giving a valid reference.
  const Hdf5Dataset stored{"/closed", *read_document<DataObjectReference>(proxy)};
  // The dataset that the indices element above should produce: null value, type text and stored
  // path. If one of the two changes, the other has to follow, or every row that uses both fails.
  Dataset<std::int64_t> listed{-1, "resqml2:IntegerHdf5Array", stored};
  // When IndexIsTrue is missing, the flag is worked out from Value. Value true with Count 4 means
  // that unlisted elements are true, so the listed ones are false and index_is_true becomes false.
  // When both are given, IndexIsTrue decides. Beside a Property reference, Value is an integer to
  // compare with: 2 is fine there and true is not, the reverse of a plain constant.
  const BoolCase bool_cases[] = {
      {"<Value>true</Value><Count>3</Count>", Bools{ConstantArray<bool>{true, 3}}},
      {"<Value>0</Value><Count>3</Count>", Bools{ConstantArray<bool>{false, 3}}},
      {"<Values><PathInHdfFile>/closed</PathInHdfFile>" + proxy + "</Values>", Bools{stored}},
      {"<Count>5</Count>" + indices + "<IndexIsTrue>true</IndexIsTrue>", Bools{BooleanFromIndices{5, listed, true}}},
      {indices + "<IndexIsTrue>false</IndexIsTrue><Count>5</Count>", Bools{BooleanFromIndices{5, listed, false}}},
      {"<Count>5</Count>" + indices, "missing field `IndexIsTrue`"},
      // As resqpy wrote it: the value of the elements not listed, the indices a bare dataset.
      {"<Value>true</Value><Indices xsi:type=\"eml:Hdf5Dataset\"><PathInHdfFile>/closed</PathInHdfFile>" + proxy +
           "</Indices><Count>4</Count>",
       Bools{BooleanFromIndices{4, Dataset<std::int64_t>{std::nullopt, "eml:Hdf5Dataset", stored}, false}}},
      {"<Count>5</Count>" + indices + "<IndexIsTrue>true</IndexIsTrue><Value>true</Value>",
       Bools{BooleanFromIndices{5, listed, true}}},
      {indices + "<IndexIsTrue>true</IndexIsTrue>", "missing field `Count`"},
      {"<Count>5</Count><Indices xsi:type=\"t\"/><IndexIsTrue>true</IndexIsTrue>", "Unknown dataset structure"},
      {"<Count>5</Count>" + indices + "<IndexIsTrue>2</IndexIsTrue>", "invalid type: string \"2\", expected a boolean"},
      {dor("Property") + "<Value>2</Value>",
       Bools{BooleanFromDiscreteProperty{*read_document<DataObjectReference>(dor("Property")), 2}}},
      {dor("Property") + "<Value>true</Value>", "invalid type: string \"true\", expected i64"},
      {dor("Property"), "missing field `Value`"},
      {"<Value>2</Value><Count>3</Count>", "invalid type: string \"2\", expected a boolean"},
      {"<Value>yes</Value><Count>3</Count>", "invalid type: string \"yes\", expected a boolean"},
      {"<Count>3</Count>", "Unknown dataset structure"},
  };
  for (const auto& c : bool_cases) {
    SCOPED_TRACE(c.body);
    // Each body gets the same type text, so nothing but the children can tell the forms apart.
    auto h = read_document<DatasetHelper<bool>>(e("resqml2:BooleanArray", c.body));
    // Starts as the read error, or as a default source when the read succeeded. That default is a
    // placeholder: the block below replaces it in both branches, with the source found or with the
    // error of the conversion.
    std::variant<Bools, std::string> got = h ? std::variant<Bools, std::string>{} : h.error().message;
    if (h) {
      auto d = dataset_from_helper(std::move(*h));
      if (d) got = d->source;
      else got = d.error();
    }
    EXPECT_EQ(got, c.expected);
  }

  // Node-index lattices.
  auto lattice = read_document<IntegerLatticeArrayIntermediate>(
      "<n t=\"x\"><StartValue>0</StartValue><Offset><Value>1</Value><Count>99</Count></Offset>"
      "<Offset><Value>100</Value><Count>3</Count></Offset><StartValue>5</StartValue></n>");
  // Starts and offsets stay in one list in document order: 0, then 1 by 99, then 100 by 3, then 5.
  // Item 2 is therefore the second Offset. Two start values are no error at this stage; picking
  // one is left to the code that builds the points.
  ASSERT_TRUE(lattice) << lattice.error().message;
  ASSERT_EQ(lattice->items.size(), 4u);
  EXPECT_EQ(std::get<IntegerOffset>(lattice->items[2]), (IntegerOffset{100, 3}));
  // Text is treated differently by position. After an element it is an unknown `$text` item, but
  // at the start it is taken as the name of an item, so Foo is an unknown variant. StartValue
  // written as text is a known name with no content, hence the complaint about a unit value.
  // Numbers are unsigned, so -1 is refused.
  expect_outcomes<IntegerLatticeArrayIntermediate>({
      {"<n><Spacing/></n>", "unknown variant `Spacing`, expected `Offset` or `StartValue`"},
      {"<n><Offset><Value>-1</Value><Count>1</Count></Offset></n>", "invalid type: string \"-1\", expected usize"},
      {"<n><StartValue>x</StartValue></n>", "invalid type: string \"x\", expected usize"},
      {"<n><Offset><Count>1</Count></Offset></n>", "missing field `Value`"},
      {"<n></n>", "missing field `$value`"},
      {"<n><StartValue>1</StartValue> text </n>", "unknown variant `$text`, expected `Offset` or `StartValue`"},
      {"<n> Foo <StartValue>1</StartValue></n>", "unknown variant `Foo`, expected `Offset` or `StartValue`"},
      {"<n>StartValue</n>", "invalid type: unit value, expected usize"},
      {"<n>Offset</n>", "invalid type: unit value, expected struct variant IntegerConstantArrayEnum::Offset"},
  });
}

// Covers how the children of Points select one of four point forms, and which message appears when
// they fit none. The fragments below are combined into rows, so a change to one of them affects
// many cases.
TEST(ResqmlRecords, PointsForms) {
  const std::string point = "<Coordinate1>1</Coordinate1><Coordinate2>2</Coordinate2><Coordinate3>3</Coordinate3>";
  const std::string origin = "<Origin>" + point + "</Origin>";
  // The outer Offset is one step of a lattice: the inner Offset of the same name gives the
  // direction as three coordinates, and Spacing gives the distances. The shared name is intended
  // by the format, so the two levels must not be merged.
  const std::string offset =
      "<Offset><Offset>" + point + "</Offset>" + constant_array("Spacing", "1", "3", "resqml2:DoubleConstantArray") + "</Offset>";
  const std::string coords = hdf5_array("Coordinates");
  const std::string zvalues = hdf5_array("ZValues");
  const std::string params = "<Parameters>" + hdf5_array("Values") + "</Parameters>";
  const std::string lines = "<ParametricLines><ControlPointParameters>" + hdf5_array("Values") +
                            "</ControlPointParameters><ControlPoints>" + hdf5_array("Coordinates") +
                            "</ControlPoints><KnotCount>2</KnotCount>" + constant_array("LineKindIndices", "1") +
                            "</ParametricLines>";
  // Builds a support that refers to nodes of another representation. Passing false for rep leaves
  // out the SupportingRepresentation reference, for the row that expects the message about that
  // field.
  auto nodes = [&](std::string_view items, bool rep = true) {
    return fmt::format("<SupportingGeometry><NodeIndicesOnSupportingRepresentation>{}</NodeIndicesOnSupportingRepresentation>{}"
                       "</SupportingGeometry>",
                       items, rep ? dor("SupportingRepresentation") : "");
  };
  // One lattice step of value 1 repeated 4 times. A node lattice needs a StartValue and at least
  // two steps: a start with one step gives "Must have at least 2 offsets to make an array.", and
  // two steps without a start give "No offset found".
  const std::string step = "<Offset><Value>1</Value><Count>4</Count></Offset>";
  // A support given directly as a lattice, with one origin and two offsets. With the origin alone,
  // or with a single offset, the rows below expect "Invalid supporting geometries in
  // Grid2DRepresentation".
  const std::string lattice_support = "<SupportingGeometry>" + origin + offset + offset + "</SupportingGeometry>";
  // LocalCrs comes first and is always valid, so the outcome depends only on the Points element.
  // The attributes go on Points itself, which lets a row set its xsi:type or mark it nil.
  auto geometry_doc = [&](const std::string& points_body, std::string_view points_attrs = "") {
    return fmt::format("<g {}>{}<Points {}>{}</Points></g>", kXsi, dor("LocalCrs"), points_attrs, points_body);
  };
  // Form N is the index of the alternative held by the points variant: 0 stored coordinates, 1 a
  // lattice, 2 z values over a support, 3 parametric lines. Reordering the alternatives changes
  // these numbers and so the expected texts.
  struct FormCase {
    std::string body;
    std::string expected; // the form's index as "form N", or the message
    std::string attrs = "";
  };
  const std::string no_coords = "Expect supporting_geometry to be set if no coordinates are provided for a point geometry";
  // Coordinates win over everything beside them, even when the type names a lattice. Next comes an
  // Origin with its offsets; offsets without an origin are not enough. Parameters are looked at
  // before ZValues, so the row with both, but without ParametricLines, reports the missing lines.
  // An unknown element between two offsets is passed over. A nil Origin counts as absent, but a
  // nil inner Offset is required and still fails on its first coordinate.
  const std::vector<FormCase> cases = {
      {coords, "form 0", "xsi:type=\"resqml2:Point3dLatticeArray\""},
      {coords + zvalues, "form 0"},
      {origin + offset + "<Unknown/>" + offset, "form 1"},
      {origin + coords, "form 0"},
      {offset, no_coords},
      {"", no_coords},
      {zvalues, no_coords},
      {zvalues + lattice_support, "form 2"},
      {lattice_support, "Expect z_values to be set if no coordinates are provided for a point geometry"},
      {params + lattice_support + zvalues, "Expect parametric_lines to be set when parameters are provided for a point geometry"},
      {params + lines, "form 3"},
      {zvalues + "<SupportingGeometry>" + origin + offset + "<NodeIndicesOnSupportingRepresentation><StartValue>0</StartValue>"
                                                           "</NodeIndicesOnSupportingRepresentation></SupportingGeometry>",
       "Invalid supporting geometries in Grid2DRepresentation"},
      {zvalues + "<SupportingGeometry>" + origin + "</SupportingGeometry>", "Invalid supporting geometries in Grid2DRepresentation"},
      {zvalues + "<SupportingGeometry/>", "Invalid supporting geometries in Grid2DRepresentation"},
      {zvalues + nodes("<StartValue>0</StartValue>" + step), "Must have at least 2 offsets to make an array."},
      {zvalues + nodes(step + step), "No offset found"},
      {zvalues + nodes("<StartValue>7</StartValue><StartValue>9</StartValue>" + step + step), "form 2"},
      {zvalues + nodes(step, false), "Expect `SupportingRepresentation` field to exist"},
      {coords + coords, "duplicate field `Coordinates`"},
      {"<Origin><Coordinate1>1</Coordinate1><Coordinate2>abc</Coordinate2><Coordinate3>1</Coordinate3></Origin>" + coords,
       "invalid type: string \"abc\", expected f64"},
      {"<Origin xsi:nil=\"true\"/>" + offset + coords, "form 0"},
      {origin + "<Offset><Offset xsi:nil=\"true\"/>" + constant_array("Spacing", "1", "1", "t") + "</Offset>",
       "missing field `Coordinate1`"},
      {coords, no_coords, "xsi:nil=\"true\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto g = read_document<PointGeometry>(geometry_doc(c.body, c.attrs));
    // A success becomes text as well, so one comparison covers both kinds of row. The last row
    // marks Points nil: its coordinates then read as absent and the result is the same message as
    // for an empty body.
    const std::string got = g ? fmt::format("form {}", g->points.index()) : g.error().message;
    EXPECT_EQ(got, c.expected);
  }
  auto z = read_document<PointGeometry>(geometry_doc(zvalues + nodes("<StartValue>7</StartValue><StartValue>9</StartValue>" + step + step)));
  ASSERT_TRUE(z);
  // Two start values were given, 7 and 9, and the first one is kept. Both steps survive next to
  // it. The reference points into z, so z has to outlive it. If either variant held another
  // alternative, std::get would throw and fail the test.
  const auto& support = std::get<point_support::RepresentationLattice>(std::get<point_dataset::ZValueArray>(z->points).support);
  EXPECT_EQ(support.start_value, 7u);
  EXPECT_EQ(support.steps.size(), 2u);
  // Geometry: order free, LocalCrs reported first.
  expect_outcomes<Geometry>({
      {fmt::format("<g {}>{}{}</g>", kXsi, hdf5_points(), dor("LocalCrs")), "ok"},
      {"<g/>", "missing field `LocalCrs`"},
      {"<g>" + dor("LocalCrs") + "</g>", "missing field `Points`"},
  });
  // KnotCount is read as a signed number, unlike the counts of the patches. The first row lacks
  // other fields too, yet its bad value is what gets reported: values are checked as they are met,
  // missing fields only once the element has ended.
  expect_outcomes<ParametricLineArray>({
      {"<p><KnotCount>x</KnotCount></p>", "invalid type: string \"x\", expected i64"},
      {"<p><KnotCount>2</KnotCount></p>", "missing field `ControlPointParameters`"},
  });
}

// Covers the representations made of patches. A grid has exactly one patch and refuses a second,
// while point sets and polyline sets collect theirs into a list and a triangulated surface keeps
// its children in one mixed list.
TEST(ResqmlRecords, SurfacesPointSetsAndPolylines) {
  // The two counts probe the limits of an unsigned 64-bit number. A leading plus is accepted, so
  // +12 reads as 12, and 18446744073709551615 is the largest value that fits.
  const std::string patch2d = "<Grid2dPatch><PatchIndex>0</PatchIndex><FastestAxisCount>+12</FastestAxisCount>"
                              "<SlowestAxisCount>18446744073709551615</SlowestAxisCount>" + geometry() + "</Grid2dPatch>";
  // The same root serves for grids, point sets and polyline sets, as the reader is chosen by the
  // template argument and not by the name of the root element.
  auto grid = [&](const std::string& body) { return fmt::format("<g {} uuid=\"{}\">{}</g>", kXsi, kUuidA, body); };
  auto g = read_document<Grid2dRepresentation>(grid(citation() + "<SurfaceRole>map</SurfaceRole>" + patch2d));
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(g->grid2d_patch.fastest_axis_count, 12u);
  EXPECT_FALSE(g->represented_interpretation);
  // In the last row 1.0 is refused although it is a whole number: a count may have no decimal
  // point. The patch there also lacks its slowest axis and its geometry, but the bad value is met
  // first.
  expect_outcomes<Grid2dRepresentation>({
      {grid(citation() + patch2d + patch2d), "duplicate field `Grid2dPatch`"},
      {grid(citation()), "missing field `Grid2dPatch`"},
      {grid(citation() + citation() + patch2d), "duplicate field `Citation`"},
      {grid(citation() + "<Grid2dPatch><PatchIndex>0</PatchIndex><FastestAxisCount>1.0</FastestAxisCount></Grid2dPatch>"),
       "invalid type: string \"1.0\", expected u64"},
  });

  // The Extra element at the end shows that a patch passes over children it does not know. The
  // surface around it does not: there an unknown child is an error, as the row with Other shows.
  const std::string tri = "<TrianglePatch><PatchIndex>0</PatchIndex><Count>1</Count><NodeCount>3</NodeCount>" +
                          hdf5_array("Triangles", "resqml2:IntegerHdf5Array") + geometry() + "<Extra/></TrianglePatch>";
  auto tin = [&](const std::string& body) { return fmt::format("<t {} uuid=\"{}\" schemaVersion=\"2\">{}</t>", kXsi, kUuidA, body); };
  auto t = read_document<TriangulatedPrecursor>(
      tin(citation() + "<SurfaceRole><a><b/></a></SurfaceRole>" + tri + tri));
  ASSERT_TRUE(t) << t.error().message;
  ASSERT_EQ(t->children.size(), 4u);
  // The indexes follow the order of the names in the message below: Citation 0,
  // RepresentedInterpretation 1, SurfaceRole 2, TrianglePatch 3. The children are the citation,
  // the role and two patches, so child 1 has index 2 and child 3 has index 3. The elements nested
  // inside SurfaceRole do not disturb the list.
  EXPECT_EQ(t->children[1].index(), 2u);
  EXPECT_EQ(t->children[3].index(), 3u);
  const std::string four = "expected one of `Citation`, `RepresentedInterpretation`, `SurfaceRole`, `TrianglePatch`";
  // Whitespace alone counts as no content. Leading text is split at spaces and each word is taken
  // as the name of a child, which works for names that need no content and fails for Citation and
  // TrianglePatch, which are structs. Once text has supplied the list, an element after it is a
  // second `$value`; text after an element is an unknown `$text` item instead.
  expect_outcomes<TriangulatedPrecursor>({
      {tin(citation() + "<Other/>"), "unknown variant `Other`, " + four},
      {tin(""), "missing field `$value`"},
      {tin("  \n "), "missing field `$value`"},
      {fmt::format("<t>{}</t>", citation()), "missing field `@uuid`"},
      {tin(citation() + " words "), "unknown variant `$text`, " + four},
      {tin("SurfaceRole RepresentedInterpretation"), "ok"},
      {tin("SurfaceRole Citation"), "invalid type: unit value, expected struct Citation"},
      {tin("TrianglePatch"), "invalid type: unit value, expected struct TrianglePatch"},
      {tin("Bogus"), "unknown variant `Bogus`, " + four},
      {tin("SurfaceRole " + citation()), "duplicate field `$value`"},
      {tin(citation() + "<TrianglePatch><PatchIndex>0</PatchIndex><Count>1</Count></TrianglePatch>"),
       "missing field `NodeCount`"},
      {tin(citation() + "<TrianglePatch><PatchIndex>0</PatchIndex><Count>1</Count><NodeCount>3</NodeCount>" +
           constant_array("Triangles", "1", "3") .substr(0, 0) + "<Triangles xsi:type=\"t\"/>" + geometry() + "</TrianglePatch>"),
       "Unknown dataset structure"},
  });

  const std::string node_patch = "<NodePatch><PatchIndex>0</PatchIndex><Count>2</Count>" + geometry() + "</NodePatch>";
  expect_outcomes<PointSetRepresentation>({
      {grid(citation() + "<NodePatch><PatchIndex>0</PatchIndex>" + geometry() + "</NodePatch>"), "missing field `Count`"},
  });
  // A point set may have several node patches: every one is read, in document order, even with
  // other elements between them.
  const std::string second_node_patch = "<NodePatch><PatchIndex>1</PatchIndex><Count>5</Count>" + geometry() + "</NodePatch>";
  auto points = read_document<PointSetRepresentation>(grid(node_patch + citation() + second_node_patch));
  ASSERT_TRUE(points) << points.error().message;
  ASSERT_EQ(points->node_patches.size(), 2u);
  // The two patches differ in both index and count, so a swapped order or a patch read twice would
  // show in these checks.
  EXPECT_EQ(points->node_patches[0].count, 2u);
  EXPECT_EQ(points->node_patches[1].patch_index, 1u);
  EXPECT_EQ(points->node_patches[1].count, 5u);
  const std::string line_patch = "<LinePatch><PatchIndex>0</PatchIndex><ClosedPolylines xsi:type=\"resqml2:BooleanConstantArray\">"
                                 "<Value>1</Value><Count>3</Count></ClosedPolylines>" +
                                 constant_array("NodeCountPerPolyline", "2", "3") + geometry() + "</LinePatch>";
  // LineRole is kept as free text and is not checked against known roles. It may be given once at
  // most, as the duplicate row below shows.
  auto pl = read_document<PolylineSetRepresentation>(grid(citation() + "<LineRole>anything</LineRole>" + line_patch));
  ASSERT_TRUE(pl) << pl.error().message;
  EXPECT_EQ(pl->line_role, "anything");
  ASSERT_EQ(pl->line_patches.size(), 1u);
  EXPECT_EQ(std::get<ConstantArray<bool>>(pl->line_patches[0].closed_polylines.source), (ConstantArray<bool>{true, 3}));
  // Flags that differ from line to line are an array of the HDF5 file.
  auto per_line = read_document<PolylineSetRepresentation>(grid(
      citation() + "<LinePatch><PatchIndex>0</PatchIndex><ClosedPolylines xsi:type=\"resqml2:BooleanHdf5Array\"><Values>"
                   "<PathInHdfFile>/RESQML/closed</PathInHdfFile>" + dor("HdfProxy") + "</Values></ClosedPolylines>" +
      constant_array("NodeCountPerPolyline", "2", "3") + geometry() + "</LinePatch>"));
  ASSERT_TRUE(per_line) << per_line.error().message;
  // Uses at(0), which throws on an empty list where an index would be undefined, and get_if with a
  // null check, so a flag array read as a constant stops the test before the pointer is used.
  const auto* flags = std::get_if<Hdf5Dataset>(&per_line->line_patches.at(0).closed_polylines.source);
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags->path_in_hdf_file, "/RESQML/closed");
  EXPECT_EQ(per_line->line_patches.at(0).closed_polylines.tpe, "resqml2:BooleanHdf5Array");
  // The second and the last row both lack the type attribute. With Value 1 the missing attribute
  // is reported; with yes the bad boolean is, because the value is read before the end of the
  // element, where missing fields are looked for.
  expect_outcomes<PolylineSetRepresentation>({
      {grid(citation() + "<LineRole/><LineRole/>" + line_patch), "duplicate field `LineRole`"},
      {grid(citation() + "<LinePatch><PatchIndex>0</PatchIndex><ClosedPolylines><Value>1</Value></ClosedPolylines></LinePatch>"),
       "missing field `@type`"},
      {grid(citation() + "<LinePatch><PatchIndex>-1</PatchIndex></LinePatch>"), "invalid type: string \"-1\", expected u64"},
      {grid(citation() + "<LinePatch><PatchIndex>0</PatchIndex><ClosedPolylines><Value>yes</Value></ClosedPolylines></LinePatch>"),
       "invalid type: string \"yes\", expected a boolean"},
  });
  // Several line patches are read, in document order.
  auto two = read_document<PolylineSetRepresentation>(grid(citation() + line_patch + line_patch));
  // The same patch is given twice with the same PatchIndex 0. Both are kept: a repeated index is
  // not treated as a duplicate when the patches are read.
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_EQ(two->line_patches.size(), 2u);
}

// Covers the IJK grid: its three sizes, the geometry with its direction and optional split lines,
// and the optional gaps between layers.
TEST(ResqmlRecords, IjkGrids) {
  // The extra elements go in ahead of KDirection, and LocalCrs comes after the points. Rows use
  // the first parameter for the direction and the second for optional parts of the geometry.
  auto geometry_el = [&](std::string_view k, const std::string& more = "") {
    return fmt::format("<Geometry>{}<KDirection>{}</KDirection>{}{}</Geometry>", more, k, hdf5_points(), dor("LocalCrs"));
  };
  // The root has a namespace prefix while its children have none, and one row below gives a child
  // the prefix as well. Names are matched without their prefix, so both are found.
  auto grid = [&](const std::string& body) {
    return fmt::format("<r:IjkGridRepresentation xmlns:r=\"urn:r\" {} uuid=\"{}\">{}<Ni>2</Ni><Nj>3</Nj><Nk>4</Nk>{}"
                       "</r:IjkGridRepresentation>",
                       kXsi, kUuidA, citation(), body);
  };
  auto ok = read_document<IjkGridRepresentation>(grid(geometry_el("down", "<r:GridIsRighthanded>1</r:GridIsRighthanded><PillarShape/>") +
                                                      "<KGaps xsi:nil=\"true\"/>"));
  ASSERT_TRUE(ok) << ok.error().message;
  // The flag is optional and was written as 1, so the comparison checks that it is set and that it
  // is true. An empty PillarShape is set and holds the empty string, while the nil KGaps is not
  // set at all.
  EXPECT_EQ(ok->geometry.grid_is_righthanded, true);
  EXPECT_EQ(ok->geometry.pillar_shape, "");
  EXPECT_FALSE(ok->k_gaps);
  EXPECT_EQ(ok->nk, 4u);
  // Columns per split line are stored as a jagged array: Elements holds all the entries in a row
  // and CumulativeLength says where each line's part ends. Lengths of 2, 5 and 6, for example,
  // give three lines with 2, 3 and 1 columns.
  const std::string split = "<SplitCoordinateLines><Count>1</Count>" + hdf5_array("PillarIndices", "resqml2:IntegerHdf5Array") +
                            "<ColumnsPerSplitCoordinateLine>" + hdf5_array("Elements") + hdf5_array("CumulativeLength") +
                            "</ColumnsPerSplitCoordinateLine></SplitCoordinateLines>";
  // The direction must match exactly: down and up are accepted, Up and Down are not, and not
  // monotonic is refused too. KGaps is optional, but once present and not nil it needs its Count.
  // In the row with Ni as an attribute, the element Ni still counts as missing.
  expect_outcomes<IjkGridRepresentation>({
      {grid(geometry_el("up", split) + "<KGaps><Count>1</Count>" + constant_array("GapAfterLayer", "false") + "</KGaps>"), "ok"},
      {grid(geometry_el("Up")), "Unsupported K-Direction: Up"},
      {grid(geometry_el("Down")), "Unsupported K-Direction: Down"},
      {grid(geometry_el("not monotonic")), "Unsupported K-Direction: not monotonic"},
      {grid("<Geometry/>"), "missing field `KDirection`"},
      {grid(geometry_el("down") + "<KGaps/>"), "missing field `Count`"},
      {grid(geometry_el("down", "<GridIsRighthanded/>")), "invalid type: string \"\", expected a boolean"},
      {grid(geometry_el("down", split + split)), "duplicate field `SplitCoordinateLines`"},
      {grid(geometry_el("down") + geometry_el("down")), "duplicate field `Geometry`"},
      {fmt::format("<g uuid=\"{}\" Ni=\"2\">{}<Nj>1</Nj></g>", kUuidA, citation()), "missing field `Ni`"},
      {grid(""), "missing field `Geometry`"},
  });
  // A Geometry marked nil still needs its required fields; its optional ones read none.
  auto nil_geometry = read_document<IjkGridRepresentation>(grid(fmt::format(
      "<Geometry xsi:nil=\"true\"><GridIsRighthanded>junk</GridIsRighthanded><KDirection>down</KDirection>{}{}</Geometry>",
      hdf5_points(), dor("LocalCrs"))));
  ASSERT_TRUE(nil_geometry) << nil_geometry.error().message;
  // GridIsRighthanded held the text junk, which would fail as a boolean in an ordinary geometry.
  // Under a nil parent the optional field is taken as absent without parsing its text, so the read
  // succeeds and the flag stays unset.
  EXPECT_FALSE(nil_geometry->geometry.grid_is_righthanded);
}

TEST(ResqmlRecords, CrsFeaturesSubRepresentationsAndConnections) {
  // Writes the eight fields of a depth CRS except those named in skip. The names are searched for
  // inside that string, so "XOffset VerticalUom" leaves out two of them and the empty string
  // leaves out none.
  auto depth = [&](const std::string& skip) {
    std::string body;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"XOffset", "1"}, {"YOffset", "2"}, {"ZOffset", "3"}, {"ArealRotation", "0"}, {"ProjectedAxisOrder", "a"},
             {"ProjectedUom", "m"}, {"VerticalUom", "m"}, {"ZIncreasingDownward", "true"}})
      if (skip.find(name) == std::string::npos) body += fmt::format("<{0}>{1}</{0}>", name, value);
    return fmt::format("<c uuid=\"{}\">{}</c>", kUuidA, body);
  };
  // With two fields left out, the one that comes first is reported. The duplicate row inserts a
  // second XOffset in front of YOffset by replacing zero characters at that position. None of
  // these documents has a ProjectedCrs, which a depth CRS can do without; the time CRS below
  // reports it as missing.
  expect_outcomes<LocalDepth3dCRS>({
      {depth(""), "ok"},
      {depth("ZOffset"), "missing field `ZOffset`"},
      {depth("XOffset VerticalUom"), "missing field `XOffset`"},
      {depth("").replace(depth("").find("<YOffset>"), 0, "<XOffset>9</XOffset>"), "duplicate field `XOffset`"},
  });
  expect_outcomes<LocalTime3dCRS>({
      {fmt::format("<c uuid=\"{}\"><XOffset>1</XOffset><ArealRotation>1</ArealRotation><ProjectedAxisOrder/><ProjectedUom/>"
                   "<VerticalUom/><ZIncreasingDownward>0</ZIncreasingDownward><TimeUom>s</TimeUom></c>",
                   kUuidA),
       "missing field `ProjectedCrs`"},
  });
  // The kind of boundary is free text, so abc is accepted. These rows have no Citation either, and
  // the feature reads without one.
  expect_outcomes<TectonicBoundaryFeature>({
      {fmt::format("<f uuid=\"{}\"><TectonicBoundaryKind>abc</TectonicBoundaryKind></f>", kUuidA), "ok"},
      {"<f/>", "missing field `@uuid`"},
      {fmt::format("<f uuid=\"{}\"><TectonicBoundaryKind/><TectonicBoundaryKind/></f>", kUuidA),
       "duplicate field `TectonicBoundaryKind`"},
  });
  expect_outcomes<GeneticBoundaryFeature>({{fmt::format("<f uuid=\"{}\">{}</f>", kUuidA, citation()),
                                            "missing field `GeneticBoundaryKind`"}});
  // The uuid attribute alone is enough for this record.
  expect_outcomes<EpcExternalPartReference>({{fmt::format("<e uuid=\"{}\"/>", kUuidA), "ok"}});

  // The patch always has index 0 and count 9, so a row varies only the element indices inside it,
  // or adds further elements ahead of the patch through the second parameter.
  auto sub = [&](const std::string& element_indices, const std::string& extra = "") {
    return fmt::format("<s {} uuid=\"{}\">{}{}{}<SubRepresentationPatch><PatchIndex>0</PatchIndex><Count>9</Count>{}"
                       "</SubRepresentationPatch></s>",
                       kXsi, kUuidA, citation(), dor("SupportingRepresentation"), extra, element_indices);
  };
  // Known texts are matched exactly, so Cells with a capital letter is not cells. Anything
  // unknown, the empty text included, is no error: it becomes Other and keeps its text, so that
  // nothing of the document is lost.
  for (const auto& [text, kind] : std::vector<std::pair<std::string, IndexableElement>>{
           {"cells", {IndexableElement::Kind::Cells, ""}},
           {"interval edges", {IndexableElement::Kind::IntervalEdge, ""}},
           {"Cells", {IndexableElement::Kind::Other, "Cells"}},
           {"faces", {IndexableElement::Kind::Other, "faces"}},
           {"", {IndexableElement::Kind::Other, ""}}}) {
    SCOPED_TRACE(text);
    auto s = read_document<SubRepresentation>(sub(fmt::format("<ElementIndices><IndexableElement>{}</IndexableElement>{}"
                                                              "</ElementIndices>",
                                                              text, hdf5_array("Indices", "resqml2:IntegerHdf5Array"))));
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->sub_representation_patch.element_indices.indexable_element, kind);
  }
  EXPECT_EQ(kyr_helper::debug_text(IndexableElement{IndexableElement::Kind::Other, "faces"}), "Other(\"faces\")");
  // An attribute named IndexableElement does not replace the element of that name. In the second
  // row the repeated ElementIndices is empty and would fail by itself, but the repetition is
  // noticed before its contents are read.
  expect_outcomes<SubRepresentation>({
      {sub("<ElementIndices IndexableElement=\"cells\">" + hdf5_array("Indices") + "</ElementIndices>"),
       "missing field `IndexableElement`"},
      {sub("<ElementIndices><IndexableElement>cells</IndexableElement>" + hdf5_array("Indices") + "</ElementIndices><ElementIndices/>"),
       "duplicate field `ElementIndices`"},
  });

  auto gcs = [&](const std::string& body) {
    return fmt::format("<g {} uuid=\"{}\">{}</g>", kXsi, kUuidA, body);
  };
  const std::string pairs = hdf5_array("CellIndexPairs", "resqml2:IntegerHdf5Array");
  // The elements come in no fixed order, and the nil LocalFacePerCellIndexPairs leaves its member
  // unset. Given empty and without nil, as in the last row below, the same element is read as an
  // array and fails for want of a type.
  auto connections = read_document<GridConnectionSetRepresentation>(
      gcs(citation() + "<Count>+12</Count>" + pairs + dor("Grid") + dor("RepresentedInterpretation") +
          "<LocalFacePerCellIndexPairs xsi:nil=\"true\"/>"));
  ASSERT_TRUE(connections) << connections.error().message;
  EXPECT_EQ(connections->count, 12u);
  EXPECT_FALSE(connections->local_face_per_cell_index_pairs);
  // The row with Count -1 also lacks the pairs and the grid, but the bad number comes up first. In
  // the row with StartValue, the pairs hold a child that belongs to no array form, so the dataset
  // is refused although its type is present.
  expect_outcomes<GridConnectionSetRepresentation>({
      {gcs("<Count>1</Count>" + pairs + dor("Grid")), "missing field `RepresentedInterpretation`"},
      {gcs(dor("RepresentedInterpretation") + "<Count>1</Count>" + pairs + dor("Grid") + dor("Grid")), "duplicate field `Grid`"},
      {gcs(dor("RepresentedInterpretation") + pairs), "missing field `Count`"},
      {gcs(dor("RepresentedInterpretation") + "<Count>-1</Count>"), "invalid type: string \"-1\", expected u64"},
      {gcs(dor("RepresentedInterpretation") + "<Count>1</Count><CellIndexPairs xsi:type=\"t\"><StartValue>0</StartValue>"
                                             "</CellIndexPairs>" + dor("Grid")),
       "Unknown dataset structure"},
      {gcs(dor("RepresentedInterpretation") + "<Count>1</Count>" + pairs + dor("Grid") + "<LocalFacePerCellIndexPairs/>"),
       "missing field `@type`"},
  });
}

// Covers properties whose values are doubles, integers or integers with a lookup table, then the
// descriptions of property kinds and the string tables.
TEST(ResqmlRecords, PropertiesKindsAndTables) {
  // The root has an attribute Count of 9 as a decoy next to the element Count, which is 3 unless a
  // row changes it. The values are pasted inside PatchOfValues, so a row can also close that
  // element and open a second one.
  auto prop = [&](const std::string& values, const std::string& extra = "", const std::string& count = "+3") {
    return fmt::format("<p {} uuid=\"{}\" Count=\"9\">{}<Count>{}</Count><IndexableElement>nodes</IndexableElement>{}"
                       "<PropertyKind><Kind>length</Kind></PropertyKind><PatchOfValues>{}</PatchOfValues>{}</p>",
                       kXsi, kUuidA, citation(), count, dor("SupportingRepresentation"), values, extra);
  };
  const std::string constant = constant_array("Values", "2.5", "3", "resqml2:DoubleConstantArray");
  auto c = read_document<ContinuousProperty>(prop(constant, dor("Lookup")));
  ASSERT_TRUE(c) << c.error().message;
  // Reads 3, from the element written as +3, and not 9 from the attribute. The patch index checked
  // next is optional and was not given.
  EXPECT_EQ(c->count, 3u);
  EXPECT_FALSE(c->patch_of_values.representation_patch_index);
  EXPECT_EQ(std::get<ConstantArray<double>>(c->patch_of_values.values.source).value, 2.5);
  // 18446744073709551616 is one above the largest unsigned 64-bit number and is refused, not
  // wrapped to 0. The optional RepresentationPatchIndex may be left out, but when it is present
  // and empty it is read as a number and fails. The third row ends the patch early and starts
  // another, which gives two PatchOfValues elements.
  expect_outcomes<DiscreteProperty>({
      {prop(constant), "invalid type: string \"2.5\", expected i64"},
      {prop(constant_array("Values", "2", "3"), dor("Lookup")), "ok"},
      {prop(constant_array("Values", "2", "3") + "</PatchOfValues><PatchOfValues>"), "duplicate field `PatchOfValues`"},
      {prop("<RepresentationPatchIndex/>" + constant_array("Values", "2", "3")), "invalid type: string \"\", expected u64"},
      {prop("<RepresentationPatchIndex>0</RepresentationPatchIndex>"), "missing field `Values`"},
      {prop(constant_array("Values", "2", "3"), "", "1.5"), "invalid type: string \"1.5\", expected u64"},
      {prop(constant_array("Values", "2", "3"), "", "18446744073709551616"),
       "invalid type: string \"18446744073709551616\", expected u64"},
      {fmt::format("<p uuid=\"{}\" Count=\"3\">{}</p>", kUuidA, citation()), "missing field `Count`"},
  });
  // Lookup is required here, as the integer values have no meaning without the table that names
  // them. The same document with the reference added is accepted.
  expect_outcomes<CategorialProperty>({
      {prop(constant_array("Values", "2", "3")), "missing field `Lookup`"},
      {prop(constant_array("Values", "2", "3"), dor("Lookup")), "ok"},
  });
  // Only the uuid attribute is needed, and children of any name and depth are passed over.
  expect_outcomes<PropertyKindDesc>({{fmt::format("<k uuid=\"{}\"><Anything><deep/></Anything></k>", kUuidA), "ok"},
                                     {"<k><Anything/></k>", "missing field `@uuid`"},
                                     {"text", "invalid type: string \"text\", expected struct PropertyKindDesc"}});
  // Value is both the name of a table entry and of the text inside it. The outer element is
  // present in both rows, so the missing Value in the first message is the inner one.
  expect_outcomes<StringLookupTable>({{fmt::format("<t uuid=\"{}\"><Value><Key>1</Key></Value></t>", kUuidA),
                                       "missing field `Value`"},
                                      {fmt::format("<t uuid=\"{}\"><Value><Value>x</Value></Value></t>", kUuidA),
                                       "missing field `Key`"}});
}

// Covers the content type text of a package part, which gives a version and an object type for
// RESQML parts and nothing for parts of other kinds.
TEST(ResqmlRecords, ContentTypes) {
  struct CtCase {
    std::string text;
    std::string expected; // "none", "major.minor type", or the error
  };
  // The labels are cut off by length and their letters are not compared: release= has 8 characters
  // like version=, and kind= has 5 like type=, so that row passes. A space before version shifts
  // the cut by one, leaves =2.0 and ends in an invalid digit. Only the first two parts of the
  // version count, so 2.0.1 gives 2.0. A media type in other letter case is not taken for RESQML
  // and gives none.
  const std::vector<CtCase> cases = {
      {"application/x-resqml+xml;version=2.0;type=obj_IjkGridRepresentation", "2.0 obj_IjkGridRepresentation"},
      {"application/x-resqml+xml;version=2.0.1;type=obj_A;charset=x", "2.0 obj_A"},
      {"application/vnd.openxmlformats-package.core-properties+xml", "none"},
      {"Application/X-RESQML+XML;version=2.0;type=obj_PropertyKind", "none"},
      {"application/x-resqml+xml;version=2.0", "Unknown mime format"},
      {"application/x-resqml+xml", "Unknown mime format"},
      {"application/x-resqml+xml;version=2;type=obj_PropertyKind", "Unknown mime format"},
      {"application/x-resqml+xml;version=2.x;type=obj_PropertyKind", "invalid digit found in string"},
      {"application/x-resqml+xml;version=300.0;type=obj_PropertyKind", "number too large to fit in target type"},
      {"application/x-resqml+xml;version=2.;type=obj_PropertyKind", "cannot parse integer from empty string"},
      {"application/x-resqml+xml;version=+2.+0;type=obj_P", "2.0 obj_P"},
      {"application/x-resqml+xml;version=-2.0;type=obj_P", "invalid digit found in string"},
      {"application/x-resqml+xml;release=2.0;kind=obj_PropertyKind", "2.0 obj_PropertyKind"},
      {"application/x-resqml+xml; version=2.0; type=obj_PropertyKind", "invalid digit found in string"},
      // Segments shorter than their labels, or labels cut inside a character, are refused.
      {"application/x-resqml+xml;v=2.0;type=obj_P", "Unknown mime format"},
      {"application/x-resqml+xml;version=2.0;typ", "Unknown mime format"},
      {"application/x-resqml+xml;version\xC3\xA9" "2.0;type=obj_P", "Unknown mime format"},
      {"application/x-resqml+xml;version=2.0;type\xC3\xA9obj_P", "Unknown mime format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // In the rows with \xC3\xA9 the two bytes are one character, and the cut after 8 or 5 bytes
    // would fall between them. The literal is split in front of 2.0 because a hex escape takes in
    // every hex digit that follows it.
    auto r = parse_resqml_content_type(c.text);
    std::string got;
    // A failed parse is told apart from a part that is simply not RESQML, which succeeds with no
    // object type. The version numbers are dereferenced only when an object type is set, so the
    // parser has to set the three together.
    if (!r) got = r.error();
    else if (!r->object_type) got = "none";
    else got = fmt::format("{}.{} {}", *r->_resqml_major_version, *r->_resqml_minor_version, *r->object_type);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ResqmlRecords, PackageDocuments) {
  auto types = read_document<Types>(
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Override PartName=\"/a.xml\" ContentType=\"application/x-resqml+xml;version=2.0;type=obj_A\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/b.xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/c.xml\" ContentType=\"application/x-resqml+xml;version=2.0;type=obj_C\"/>"
      "<Default Extension=\"h5\" ContentType=\"application/x-hdf5\"/></Types>");
  ASSERT_TRUE(types) << types.error().message;
  // The three Override elements are separated by Default elements and are still collected into one
  // list, in document order.
  ASSERT_EQ(types->override_.size(), 3u);
  EXPECT_EQ(types->override_[1].part_name, "/b.xml");
  // A content type that is not RESQML does not fail the document; its override keeps an empty
  // ContentType, so the part stays listed.
  EXPECT_EQ(types->override_[1].content_type, ContentType{});
  EXPECT_EQ(types->override_[2].content_type.object_type, "obj_C");
  // At least one Override is required, and a malformed RESQML type in one of them fails the whole
  // document. Override and p:Override share a name once the prefix is dropped, but are reported as
  // a duplicate field instead of joining the same list. The two PartName attributes clash in the
  // same way.
  expect_outcomes<Types>({
      {"<Types><Default Extension=\"x\" ContentType=\"y\"/></Types>", "missing field `Override`"},
      {"<Types><Override ContentType=\"x\"/></Types>", "missing field `@PartName`"},
      {"<Types><Override PartName=\"/a\"/></Types>", "missing field `@ContentType`"},
      {"<Types><Override PartName=\"/a\" ContentType=\"application/x-resqml+xml;version=2\"/></Types>",
       "Unknown mime format"},
      {"<Types xmlns:p=\"u\"><Override PartName=\"/a\" ContentType=\"x\"/><p:Override PartName=\"/b\" ContentType=\"x\"/></Types>",
       "duplicate field `Override`"},
      {"<Types xmlns:p=\"u\"><Override PartName=\"/a\" p:PartName=\"/b\" ContentType=\"x\"/></Types>",
       "duplicate field `@PartName`"},
      {"text", "invalid type: string \"text\", expected struct Types"},
  });

  struct IdCase {
    std::string id;
    std::string expected; // "prefixed", "plain", "hdf5" or "other" (no UUID: the target tells)
  };
  const std::string u(kUuidA);
  // A UUID has to fill the first 36 characters, after one optional underscore; whatever follows,
  // such as .xml or _rest, is ignored. Hdf5File is matched exactly, so hdf5file is just another
  // Id. Putting 7e5ag over the first five characters brings in a g, which is no hex digit.
  const std::vector<IdCase> ids = {
      {"Hdf5File", "hdf5"},
      {"_" + u, "prefixed"},
      {u, "plain"},
      {u + ".xml", "plain"},
      {"_" + u + "_rest", "prefixed"},
      {"{" + u + "}", "other"},
      {"urn:uuid:" + u, "other"},
      {"7e5ag" + u.substr(5), "other"},
      {"_7e5ag" + u.substr(5), "other"},
      {"hdf5file", "other"},
      {"rId1", "other"},
      {"_" + u.substr(0, 35), "other"},
      {"", "other"},
      {u.substr(0, 35) + "\xC3\xA9", "other"},
  };
  for (const auto& c : ids) {
    SCOPED_TRACE(c.id);
    // Target is empty and the mode is External in every row, so the result can only come from the
    // Id.
    auto r = read_document<Relationships>(fmt::format(
        "<Relationships><Relationship Id=\"{}\" Target=\"\" TargetMode=\"External\" Type=\"t\"/></Relationships>", c.id));
    ASSERT_TRUE(r) << r.error().message;
    const auto& id = r->relationship[0].id;
    std::string got;
    // For an Id of the last kind, the stored text must equal the one written. If it does not, the
    // stored text itself becomes the result, so the failure message shows what was kept.
    if (std::holds_alternative<relationship_id::Hdf5File>(id)) got = "hdf5";
    else if (const auto* other = std::get_if<relationship_id::Other>(&id)) got = other->text == c.id ? "other" : other->text;
    else got = std::holds_alternative<relationship_id::PrefixedUuid>(id) ? "prefixed" : "plain";
    EXPECT_EQ(got, c.expected);
    // Only the two kinds that hold a UUID are asked for it, since the optional is dereferenced.
    // Both must give kUuidA, which shows that the underscore and any trailing text were removed.
    if (got != "hdf5" && got != "other") {
      EXPECT_EQ(uuid_text(*relationship_target_uuid(id)), kUuidA);
    }
  }
  // The UUID detail texts of Ids that hold none, as the Id parser gives them.
  const std::pair<std::string, std::string> id_errors[] = {
      {"{" + u + "}", "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `{` at 1"},
      {"urn:uuid:" + u, "invalid group length in group 4: expected 12, found 3"},
      {"_7e5ag" + u.substr(5), "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 5"},
      {"hdf5file", "relationship Id `hdf5file` is too short to hold a UUID"},
      {"", "relationship Id `` is too short to hold a UUID"},
      {u.substr(0, 35) + "\xC3\xA9", "relationship Id `" + u.substr(0, 35) + "\xC3\xA9` has no UUID in its first 36 characters"},
  };
  // Ids that read as other inside Relationships are errors when parsed directly. With urn:uuid: in
  // front, the first 36 characters are 9 of prefix and 27 of the UUID; its first four groups and
  // their hyphens take 24, so 3 are left for the last group of 12. Positions count from 1 after
  // the underscore, which puts the g at 5.
  for (const auto& [id, error] : id_errors) {
    SCOPED_TRACE(id);
    const auto parsed = parse_relationship_id(id);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), error);
  }
  // Targets resolve against the folder of the part that holds the relationship.
  const std::tuple<std::string_view, std::string_view, std::optional<std::string>> targets[] = {
      {"obj_a.xml", "obj_b.xml", "obj_b.xml"},
      {"ns/obj_a.xml", "obj_b.xml", "ns/obj_b.xml"},
      {"ns/obj_a.xml", "./obj_b.xml", "ns/obj_b.xml"},
      {"ns/obj_a.xml", "../obj_b.xml", "obj_b.xml"},
      {"ns/obj_a.xml", "../other/obj_b.xml", "other/obj_b.xml"},
      {"ns/deep/obj_a.xml", "../../obj_b.xml", "obj_b.xml"},
      {"ns/obj_a.xml", "/obj_b.xml", "obj_b.xml"},
      {"ns/obj_a.xml", "/ns2/obj_b.xml#frag", "ns2/obj_b.xml"},
      {"obj_a.xml", "../../obj_b.xml", "obj_b.xml"},
      {"obj_a.xml", "../obj_b.xml", "obj_b.xml"},
      {"ns/obj_a.xml", "../../other/obj_b.xml", "other/obj_b.xml"},
      {"ns/obj_a.xml", "file:///data/model.h5", std::nullopt},
      {"ns/obj_a.xml", "http://host/obj_b.xml", std::nullopt},
      {"ns/obj_a.xml", "", std::nullopt},
      {"ns/obj_a.xml", "..", std::nullopt},
  };
  // A leading slash starts from the package root, and a fragment after # is dropped. Each ..
  // removes one folder, and those beyond the root have no effect, so ../../obj_b.xml from the root
  // is still obj_b.xml. A target with a scheme lies outside the package and gives no member, and
  // neither does an empty one or one that names only a folder.
  for (const auto& [source, target, member] : targets) {
    SCOPED_TRACE(std::string(source) + " -> " + std::string(target));
    EXPECT_EQ(resolve_part_target(source, target), member);
  }
  // The last row lacks both Id and Type and reports Id, the first of the two. TargetMode is left
  // out of these rows and is not what they report. As with Override, an empty list is refused: at
  // least one Relationship is needed.
  expect_outcomes<Relationships>({
      {"<Relationships/>", "missing field `Relationship`"},
      {"<Relationships><Relationship Id=\"Hdf5File\" Target=\"x\"/></Relationships>", "missing field `@Type`"},
      {"<Relationships><Relationship Target=\"x\"/></Relationships>", "missing field `@Id`"},
  });
}

} // namespace
} // namespace kyr_parsers::resqml
