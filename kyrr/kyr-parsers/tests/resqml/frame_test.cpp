// The reading frame of RESQML documents: name matching, skipping, duplicates, missing fields in
// declared order, the text forms of values, the optional-value and repeated-element rules, the
// document entry rule and the XML reader's failures, and the hardening against hostile XML.

#include <gtest/gtest.h>

#include "kyr_parsers/resqml/epc.hpp"
#include "resqml/resqml_xml.hpp"

namespace kyr_parsers::resqml {
namespace {

using namespace test;

// Feeds short XML strings to the record readers and compares the result with exact error texts or
// with the values read. Most tables go through outcome<T>, which gives "ok" or the failure's
// message; where a field's content matters, read_document<T> returns the record and the test looks
// inside it. The helper below makes a complete document for OrganizationFeature from a uuid alone,
// under a root of arbitrary name, so a test can vary just the XML around it or the uuid text. The
// tests share constants and builders but no state, so they can run in any order.
std::string org(std::string_view uuid) { return fmt::format("<anything uuid=\"{}\"/>", uuid); }

// What may stand before the root is passed over: XML declaration, comment, processing instruction,
// a plain DOCTYPE, a byte order mark and white space. Text there is an error that quotes it
// trimmed, unescaped and then quoted again: a&amp;"b between blanks is reported as a&\"b.
TEST(ResqmlFrame, DocumentEntryRuleAndXmlFailures) {
  struct Case {
    std::string xml;
    // Either the whole outcome or a fixed part of it. A text ending in a colon and a blank counts
    // as a part, so a new case whose full message is meant must not end that way.
    std::string expected;
  };
  // An element left open is reported by the innermost name: with p:r, a and b open, the message
  // asks for </b>. Input that ends inside a tag or comment is a syntax error instead. The entity,
  // character reference and UTF-8 cases sit in a child element the record does not require, which
  // shows that such content is still checked. In the last one, byte C3 opens a two-byte sequence
  // and 28 cannot continue it.
  const std::vector<Case> cases = {
      {org(kUuidA), "ok"},
      {"<?xml version=\"1.0\"?>\n<!-- c -->\n<?pi x?>\n<!DOCTYPE r>\n" + org(kUuidA), "ok"},
      {"\xEF\xBB\xBF" + org(kUuidA), "ok"},
      {"", "unexpected `Event::Eof`"},
      {"  \n\t ", "unexpected `Event::Eof`"},
      {"<?xml version=\"1.0\"?><!-- only a comment -->", "unexpected `Event::Eof`"},
      {"abc", "invalid type: string \"abc\", expected struct OrganizationFeature"},
      {"  a&amp;\"b\n", "invalid type: string \"a&\\\"b\", expected struct OrganizationFeature"},
      {fmt::format("<r uuid=\"{}\"><x/>", kUuidA),
       "ill-formed document: start tag not closed: `</r>` not found before end of input"},
      {fmt::format("<p:r xmlns:p=\"u\" uuid=\"{}\"><a><b>", kUuidA),
       "ill-formed document: start tag not closed: `</b>` not found before end of input"},
      {fmt::format("<r uuid=\"{}\"><a", kUuidA), "syntax error: tag not closed: `>` not found before end of input"},
      {fmt::format("<r uuid=\"{}\"><!-- x", kUuidA),
       "syntax error: comment not closed: `-->` not found before end of input"},
      {"<!-- x", "syntax error: comment not closed: `-->` not found before end of input"},
      // Whatever follows the root's end tag is not read.
      {org(kUuidA) + "<<< not xml &bad; </x>", "ok"},
      {org(kUuidA) + "trailing text", "ok"},
      {fmt::format("<r uuid=\"{}\" uuid=\"{}\"/>", kUuidA, kUuidA), "error while parsing attribute: "},
      {fmt::format("<r uuid=\"{}\"><a></b></r>", kUuidA), "ill-formed document: "},
      {fmt::format("<r uuid=\"{}\"><a>&unknown;</a></r>", kUuidA), "unrecognized entity `unknown`"},
      {fmt::format("<r uuid=\"{}\"><a>&#0;</a></r>", kUuidA), "invalid character reference: "},
      {fmt::format("<r uuid=\"{}\"><a>a & b</a></r>", kUuidA), "Cannot find ';' after '&'"},
      {fmt::format("<r uuid=\"{}\"><a>\xC3\x28</a></r>", kUuidA), "cannot decode input using UTF-8: "},
  };
  for (const auto& c : cases) {
    // The loop's cases share the same assertion lines, so the trace is what tells which document
    // failed.
    SCOPED_TRACE(c.xml);
    const std::string got = outcome<OrganizationFeature>(c.xml);
    // Texts of the XML reader are checked by their fixed part; the frame's own texts whole.
    const bool fixed_part = c.expected.ends_with(": ") || c.expected.starts_with("unrecognized") ||
                            c.expected.starts_with("Cannot");
    // The part may stand anywhere in the message, so the full text is streamed for the failure
    // report. The unbraced if and else work because the gtest macros are built to be used as
    // single statements.
    if (fixed_part) EXPECT_NE(got.find(c.expected), std::string::npos) << got;
    else EXPECT_EQ(got, c.expected);
  }
}

// The declaration itself is refused, whether the entity is internal, external or a parameter
// entity, and all three give the same message. A DOCTYPE without entity declarations gets past
// this check, as the last case shows.
TEST(ResqmlFrame, HostileXmlIsRefused) {
  const std::string entity_decl =
      "<!DOCTYPE r [<!ENTITY e \"boom\">]>" + fmt::format("<r uuid=\"{}\">&e;</r>", kUuidA);
  EXPECT_EQ(outcome<OrganizationFeature>(entity_decl), "document type declaration declares entities: refused");
  const std::string external =
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + fmt::format("<r uuid=\"{}\"><a>&x;</a></r>", kUuidA);
  EXPECT_EQ(outcome<OrganizationFeature>(external), "document type declaration declares entities: refused");
  // The root refers to no entity here, so the refusal cannot depend on one being used in the
  // content.
  const std::string parameter =
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://127.0.0.1:1/x\"> %p;]>" + org(kUuidA);
  EXPECT_EQ(outcome<OrganizationFeature>(parameter), "document type declaration declares entities: refused");
  // An external DTD is never loaded; its entities stay unknown.
  const std::string external_dtd =
      "<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/r.dtd\">" + fmt::format("<r uuid=\"{}\"><a>&ext;</a></r>", kUuidA);
  EXPECT_NE(outcome<OrganizationFeature>(external_dtd).find("unrecognized entity `ext`"), std::string::npos);

  // Unknown content is skipped by counting depth; the XML reader bounds the nesting.
  auto nested = [](int depth) {
    // Depth 2 gives <r><n><n></n></n></r>: well-formed at every depth, so a failure can come from
    // the nesting alone.
    std::string s = fmt::format("<r uuid=\"{}\">", kUuidA);
    for (int i = 0; i < depth; ++i) s += "<n>";
    for (int i = 0; i < depth; ++i) s += "</n>";
    return s + "</r>";
  };
  EXPECT_EQ(outcome<OrganizationFeature>(nested(250)), "ok");
  // The two depths bracket the limit without fixing it: 250 elements below the root pass and 5000
  // do not. A limit moved within that range leaves this test green.
  EXPECT_NE(outcome<OrganizationFeature>(nested(5000)).find("ill-formed document: elements nested deeper than"),
            std::string::npos);
}

// A bad value fails as soon as it is read, while missing fields are found once the record has
// ended. This is why the patch with Count -1 and no geometry reports the number and not the absent
// geometry.
TEST(ResqmlFrame, NamesDuplicatesAndMissingFields) {
  // A patch with everything it needs, so that a case fails for its own reason only. The table also
  // uses it twice in one document, which shows that two patches may both have PatchIndex 0.
  const std::string ok_patch = "<NodePatch><PatchIndex>0</PatchIndex><Count>1</Count>" + geometry() + "</NodePatch>";
  // The root binds the prefix p, which some bodies use for their own elements, and carries the
  // uuid, so a body needs to supply child elements only.
  auto point_set = [&](const std::string& body) {
    return fmt::format("<p:PointSetRepresentation xmlns:p=\"u\" {} uuid=\"{}\">{}</p:PointSetRepresentation>", kXsi,
                       kUuidA, body);
  };
  struct Case {
    std::string body;
    std::string expected;
  };
  // Whole numbers are taken as written: blanks are not trimmed, and an element inside a number is
  // an error, not skipped content. 18446744073709551616 is 2^64, one above the largest u64. The
  // case with +7 and -1 complains about -1, so the leading plus was accepted. A lower-case
  // citation counts as unknown content, which leaves the real field missing.
  const std::vector<Case> cases = {
      {citation() + ok_patch, "ok"},
      // Any prefix or none; names are case-sensitive.
      {"<p:Citation><Title>T</Title><Originator>o</Originator><Creation>c</Creation></p:Citation>" + ok_patch, "ok"},
      {"<citation><Title>T</Title><Originator>o</Originator><Creation>c</Creation></citation>" + ok_patch,
       "missing field `Citation`"},
      // Unknown deep content between two fields is skipped whole.
      {citation() + "<Extra><a><b><Citation/></b></a><NodePatch/></Extra>" + ok_patch, "ok"},
      {citation() + citation() + ok_patch, "duplicate field `Citation`"},
      // Repeated elements of one name are a list; the same name with another prefix is a second
      // occurrence of the field.
      {citation() + ok_patch + ok_patch, "ok"},
      {citation() + ok_patch + "<p:NodePatch><PatchIndex>1</PatchIndex><Count>1</Count>" + geometry() + "</p:NodePatch>",
       "duplicate field `NodePatch`"},
      {"", "missing field `Citation`"},
      {citation(), "missing field `NodePatch`"},
      {citation() + "<NodePatch><Count>1</Count></NodePatch>", "missing field `PatchIndex`"},
      {citation() + "<NodePatch><PatchIndex>0</PatchIndex><Count> 7 </Count>" + geometry() + "</NodePatch>",
       "invalid type: string \" 7 \", expected u64"},
      {citation() + "<NodePatch><PatchIndex>0</PatchIndex><Count></Count>" + geometry() + "</NodePatch>",
       "invalid type: string \"\", expected u64"},
      {citation() + "<NodePatch><PatchIndex>0</PatchIndex><Count>7<x/></Count>" + geometry() + "</NodePatch>",
       "unexpected `Event::Start(\"x\")`"},
      {citation() + "<NodePatch><PatchIndex>+7</PatchIndex><Count>-1</Count></NodePatch>",
       "invalid type: string \"-1\", expected u64"},
      {citation() + "<NodePatch><PatchIndex>18446744073709551616</PatchIndex></NodePatch>",
       "invalid type: string \"18446744073709551616\", expected u64"},
      {"<RepresentedInterpretation>text</RepresentedInterpretation>" + citation() + ok_patch,
       "missing field `ContentType`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(outcome<PointSetRepresentation>(point_set(c.body)), c.expected);
  }
  // The record without the uuid attribute: "@uuid" after "Citation" in declared order.
  EXPECT_EQ(outcome<PointSetRepresentation>("<p>" + ok_patch + "</p>"), "missing field `Citation`");
  // With both fields absent, the call before this one names just Citation; once that is present,
  // the uuid is next. Changing the declared order of the fields changes these messages.
  EXPECT_EQ(outcome<PointSetRepresentation>("<p>" + citation() + ok_patch + "</p>"), "missing field `@uuid`");

  auto full = read_document<PointSetRepresentation>(point_set(citation(" spaced \n") + ok_patch));
  ASSERT_TRUE(full) << full.error().message;
  // The text of a field keeps its blanks and line break, unlike the stray text before a root,
  // which is trimmed for its message.
  EXPECT_EQ(full->citation.title, " spaced \n");
  EXPECT_EQ(uuid_text(full->uuid), kUuidA);
  // An optional element that is absent gives none and no failure.
  EXPECT_FALSE(full->represented_interpretation);
}

// Each table puts its value into the smallest record that holds a field of that type. An outcome
// of "ok" shows that the form is accepted, not which value came out.
TEST(ResqmlFrame, TextFormsOfValues) {
  struct Case {
    std::string value;
    std::string expected;
  };
  // Booleans (the value of a constant closed-polyline flag).
  for (const Case& c : std::vector<Case>{{"true", "ok"}, {"1", "ok"}, {"0", "ok"}, {"false", "ok"},
                                         {"True", "invalid type: string \"True\", expected a boolean"},
                                         {"yes", "invalid type: string \"yes\", expected a boolean"},
                                         {" true", "invalid type: string \" true\", expected a boolean"}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(outcome<ClosedPolylines>(fmt::format("<c><Value>{}</Value><Count>3</Count></c>", c.value)), c.expected);
  }
  // Signed 64-bit keys.
  for (const Case& c : std::vector<Case>{{"+7", "ok"}, {"-3", "ok"}, {"9223372036854775807", "ok"},
                                         {"-9223372036854775808", "ok"},
                                         {"9223372036854775808", "invalid type: string \"9223372036854775808\", expected i64"},
                                         {"12a", "invalid type: string \"12a\", expected i64"},
                                         {"+", "invalid type: string \"+\", expected i64"},
                                         {"+-1", "invalid type: string \"+-1\", expected i64"}}) {
    SCOPED_TRACE(c.value);
    // The accepted extremes are 2^63 - 1 and -2^63; one above the upper one is refused instead of
    // wrapping. One sign is allowed, and it needs digits after it.
    EXPECT_EQ(outcome<StringLookup>(fmt::format("<v><Key>{}</Key><Value>x</Value></v>", c.value)), c.expected);
  }
  auto key = read_document<StringLookup>("<v><Key>-3</Key><Value> x </Value></v>");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->key, -3);
  // The same record keeps the blanks of a string field that a number field would refuse.
  EXPECT_EQ(key->value, " x ");
  // Floats.
  for (const Case& c : std::vector<Case>{{"1.5", "ok"}, {"-2e3", "ok"}, {"+.5", "ok"}, {"5.", "ok"}, {"INF", "ok"},
                                         {"nan", "ok"}, {"1E+400", "ok"},
                                         {"abc", "invalid type: string \"abc\", expected f64"},
                                         {"", "invalid type: string \"\", expected f64"},
                                         {"0x10", "invalid type: string \"0x10\", expected f64"},
                                         {"nan(1)", "invalid type: string \"nan(1)\", expected f64"}}) {
    SCOPED_TRACE(c.value);
    // The forms are narrower than those of strtod, which would take 0x10 and nan(1). 1E+400 lies
    // beyond the range of a double and is still accepted. The unknown element Fourth is ignored.
    EXPECT_EQ(outcome<Point3d>(fmt::format("<o><Coordinate1>0</Coordinate1><Coordinate2>{}</Coordinate2>"
                                           "<Coordinate3>0</Coordinate3><Fourth>1</Fourth></o>",
                                           c.value)),
              c.expected);
  }
}

// The accepted spellings lead to the same uuid, and uuid_text gives one text for them, so the
// spelling of the input is not kept.
TEST(ResqmlFrame, UuidForms) {
  const std::string dashed = "7E5A2F9C-1B3D-4C8E-9F0A-2B4C6D8E0F11";
  std::string digits;
  // Leaves the 32 hex digits, the form without groups.
  for (char ch : dashed)
    if (ch != '-') digits.push_back(ch);
  for (const std::string& form : {dashed, digits, "{" + dashed + "}", "urn:uuid:" + dashed}) {
    SCOPED_TRACE(form);
    auto r = read_document<OrganizationFeature>(org(form));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(uuid_text(r->uuid), kUuidA);
  }
  struct Case {
    std::string text;
    std::string detail;
  };
  const std::string inv = "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found ";
  // Positions count from 1 and include an opening brace: in the third case the brace is 1, the
  // last group starts at 26 and z is at 36. A character of two bytes is quoted whole. Characters
  // are checked before lengths, so the short text with g reports the g. Groups count from 0 and
  // the first wrong one is named: lengths 7, 5, 4, 4, 12 report group 0.
  const std::vector<Case> cases = {
      {" " + std::string(kUuidA), inv + "` ` at 1"},
      {"7e5ag f9c", inv + "`g` at 5"},
      {"{7e5a2f9c-1b3d-4c8e-9f0a-2b4c6d8e0fz1}", inv + "`z` at 36"},
      {"7e5a2f9c1b3d", "invalid length: expected length 32 for simple format, found 12"},
      {"7e5a2f9c-1b3d-4c8e-9f0a", "invalid group count: expected 5, found 4"},
      {"7e5a2f9c-1b3d-4c8e-9f0a-2b4c6d8e0f1", "invalid group length in group 4: expected 12, found 11"},
      {"7e5a2f9-c1b3d-4c8e-9f0a-2b4c6d8e0f11", "invalid group length in group 0: expected 8, found 7"},
      {"7e5a2f9c-1b3d-4c8e9-f0a-2b4c6d8e0f11", "invalid group length in group 2: expected 4, found 5"},
      {"7e5a\xC3\xA9", inv + "`\xC3\xA9` at 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome<OrganizationFeature>(org(c.text)), "UUID parsing failed: " + c.detail);
  }
}

// Being absent, being marked nil and being empty are three different things here: the first two
// give none for an optional field, while an empty element is read as a value, which a string
// accepts and a number does not.
TEST(ResqmlFrame, OptionalValuesAndNil) {
  const std::string nil = "xsi:nil=\"true\"";
  // Holds the other fields of the depth CRS, so a case varies ProjectedCrs alone. VerticalUom is
  // left empty on purpose and must come back as an empty string, not as a missing field.
  auto crs = [&](const std::string& projected) {
    return fmt::format("<c {} uuid=\"{}\"><XOffset>1</XOffset><YOffset>2</YOffset><ZOffset>3</ZOffset>"
                       "<ArealRotation>1.5</ArealRotation><ProjectedAxisOrder>easting northing</ProjectedAxisOrder>"
                       "<ProjectedUom>m</ProjectedUom><VerticalUom></VerticalUom>"
                       "<ZIncreasingDownward>1</ZIncreasingDownward>{}</c>",
                       kXsi, kUuidA, projected);
  };
  auto depth = read_document<LocalDepth3dCRS>(crs(fmt::format("<ProjectedCrs {}><EpsgCode>1</EpsgCode></ProjectedCrs>", nil)));
  ASSERT_TRUE(depth) << depth.error().message;
  EXPECT_FALSE(depth->projected_crs); // nil gives none even with content
  EXPECT_EQ(depth->vertical_uom, "");
  EXPECT_TRUE(depth->z_increasing_downward);
  // The nil element gives none but still counts as an occurrence, so a second one is a duplicate.
  EXPECT_EQ(outcome<LocalDepth3dCRS>(crs(fmt::format("<ProjectedCrs {}/><ProjectedCrs/>", nil))),
            "duplicate field `ProjectedCrs`");
  // A required record marked nil is read; its optional fields are then none.
  auto time = read_document<LocalTime3dCRS>(fmt::format(
      "<c {} uuid=\"{}\"><ArealRotation>0</ArealRotation><ProjectedAxisOrder>a</ProjectedAxisOrder>"
      "<ProjectedUom>ft</ProjectedUom><VerticalUom>ft</VerticalUom><ZIncreasingDownward>0</ZIncreasingDownward>"
      "<TimeUom>ms</TimeUom><ProjectedCrs {}><EpsgCode>23031</EpsgCode></ProjectedCrs></c>",
      kXsi, kUuidA, nil));
  ASSERT_TRUE(time) << time.error().message;
  // The record itself cannot be none in a time CRS, so the mark falls on its content: the code
  // 23031 is in the document and is still not taken.
  EXPECT_FALSE(time->projected_crs.epsg_code);
  // A nil mark outside the schema-instance namespace is no mark.
  auto other_ns = read_document<ProjectedCrsEpsgCode>(
      "<p xmlns:n=\"urn:other\"><EpsgCode n:nil=\"true\">0023031</EpsgCode></p>");
  ASSERT_TRUE(other_ns);
  // The leading zeros are dropped and the number is read as decimal.
  EXPECT_EQ(other_ns->epsg_code, 23031);
  // 65535 is the largest u16; one more is refused, as is -1, with no wrapping. The empty element
  // fails although the code is optional: present without a number is not the same as absent.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
           {"+23031", "ok"}, {"65535", "ok"}, {"65536", "invalid type: string \"65536\", expected u16"},
           {"-1", "invalid type: string \"-1\", expected u16"}, {"", "invalid type: string \"\", expected u16"}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome<ProjectedCrsEpsgCode>("<p><EpsgCode>" + text + "</EpsgCode></p>"), expected);
  }
}

// An item has a child named Value just like the list's own elements. The two are told apart by
// depth: the inner one belongs to the item and is no further occurrence of the list.
TEST(ResqmlFrame, RepeatedElementsGatherAcrossOtherChildren) {
  // Items with other elements between them; the others are still read afterwards, in order.
  auto table = read_document<StringLookupTable>(fmt::format(
      "<t xmlns:r=\"u\"><r:Value><Key>2</Key><Value>b</Value></r:Value><Other/>"
      "<r:Value><Key>1</Key><Value>a</Value></r:Value><Junk>x</Junk><r:Value><Key>2</Key><Value>c</Value></r:Value>"
      "</t>"));
  EXPECT_EQ(outcome<StringLookupTable>("<t><Value><Key>1</Key><Value>a</Value></Value></t>"), "missing field `@uuid`");
  // A list without a single item is a missing field, not an empty list.
  EXPECT_EQ(outcome<StringLookupTable>(fmt::format("<t uuid=\"{}\"><Other/></t>", kUuidA)), "missing field `Value`");
  // This document lacks the uuid, so its three items do not save it; the next one has the same
  // items with the uuid added.
  EXPECT_FALSE(table);
  auto table2 = read_document<StringLookupTable>(fmt::format(
      "<t uuid=\"{}\" xmlns:r=\"u\"><r:Value><Key>2</Key><Value>b</Value></r:Value><Other/>"
      "<r:Value><Key>1</Key><Value>a</Value></r:Value><r:Value><Key>2</Key><Value>c</Value></r:Value></t>",
      kUuidA));
  ASSERT_TRUE(table2) << table2.error().message;
  ASSERT_EQ(table2->value.size(), 3u);
  // Items keep the order of the document and are not sorted or merged by key: the keys are 2, 1, 2
  // and all three remain.
  EXPECT_EQ(table2->value[1], (StringLookup{1, "a"}));
  // A later item of another prefix is a second occurrence of the field.
  EXPECT_EQ(outcome<StringLookupTable>(fmt::format("<t uuid=\"{}\" xmlns:r=\"u\"><r:Value><Key>1</Key><Value>a</Value>"
                                                   "</r:Value><Value><Key>1</Key><Value>a</Value></Value></t>",
                                                   kUuidA)),
            "duplicate field `Value`");
  // Set-aside elements fill their own fields after the list: Origin after the offsets.
  const std::string offset =
      "<Offset><Offset><Coordinate1>1</Coordinate1><Coordinate2>0</Coordinate2><Coordinate3>0</Coordinate3></Offset>" +
      constant_array("Spacing", "2.5", "3", "resqml2:DoubleConstantArray") + "</Offset>";
  // Origin stands between two Offset items, so it has to be held back while the second is gathered
  // and must then still reach its own field.
  auto g = read_document<SupportingGeometry>(fmt::format(
      "<g {}>{}<Unknown/><Origin><Coordinate1>5</Coordinate1><Coordinate2>6</Coordinate2><Coordinate3>7</Coordinate3>"
      "</Origin>{}</g>",
      kXsi, offset, offset));
  ASSERT_TRUE(g) << g.error().message;
  ASSERT_TRUE(g->offset);
  EXPECT_EQ(g->offset->size(), 2u);
  ASSERT_TRUE(g->origin);
  EXPECT_EQ(g->origin->coordinate3, 7);
  // What stands between the items is bounded.
  std::string many = fmt::format("<t uuid=\"{}\"><Value><Key>1</Key><Value>a</Value></Value>", kUuidA);
  // Adds 2^20 = 1048576 empty elements, about 4 MB of text, between two valid items. The count is
  // tied to the limit named in the message below, so both change together.
  for (std::size_t i = 0; i < (std::size_t{1} << 20); ++i) many += "<x/>";
  many += "<Value><Key>2</Key><Value>b</Value></Value></t>";
  EXPECT_EQ(outcome<StringLookupTable>(many),
            "ill-formed document: more than 1048576 events stand between the items of a list");
  // A first Offset marked nil makes the list none; a later one is a duplicate.
  auto nil_first = read_document<SupportingGeometry>(fmt::format("<g {}><Offset xsi:nil=\"true\"/></g>", kXsi));
  ASSERT_TRUE(nil_first);
  EXPECT_FALSE(nil_first->offset);
  // The nil item has already settled the field, so a filled Offset after it neither replaces the
  // none nor starts a list.
  EXPECT_EQ(outcome<SupportingGeometry>(fmt::format("<g {}><Offset xsi:nil=\"true\"/>{}</g>", kXsi, offset)),
            "duplicate field `Offset`");
}

// A known name gives its position in declared order; any other gives the number of fields, one
// past the last position. PointSetRepresentation has positions 0 to 3, so citation, the name with
// a trailing blank and uuid without its @ all give 4. The @ keeps an attribute apart from an
// element of the same name.
TEST(ResqmlFrame, FieldPositionsOfTheNameTables) {
  EXPECT_EQ(field_from_element_name<PointSetRepresentation>("Citation"), 0u);
  EXPECT_EQ(field_from_element_name<PointSetRepresentation>("citation"), 4u);
  EXPECT_EQ(field_from_element_name<PointSetRepresentation>("Citation "), 4u);
  EXPECT_EQ(field_from_element_name<PointSetRepresentation>("@uuid"), 1u);
  EXPECT_EQ(field_from_element_name<PointSetRepresentation>("uuid"), 4u);
  EXPECT_EQ(field_from_element_name<PointDatasetProxy>("Origin"), 5u);
  EXPECT_EQ(field_from_element_name<SupportingGeometry>("Origin"), 0u);
  EXPECT_EQ(field_from_element_name<FaultInterpretation>("Domain"), 1u);
  EXPECT_EQ(field_from_element_name<LocalTime3dCRS>("TimeUom"), 6u);
  // The depth CRS has ten fields, at 0 to 9, and no TimeUom, hence 10. In the time CRS that name
  // is the seventh field, at 6, and XOffset is unknown, which gives 8.
  EXPECT_EQ(field_from_element_name<LocalDepth3dCRS>("TimeUom"), 10u);
  EXPECT_EQ(field_from_element_name<LocalTime3dCRS>("XOffset"), 8u);
  EXPECT_EQ(field_from_element_name<DataObjectReference>("UUID"), 2u);
  EXPECT_EQ(field_from_element_name<GridConnectionSetRepresentation>(""), 6u);
  EXPECT_EQ(line_kind_name(LineKind::NoLine), "NoLine");
  // Ties the name to the number 5, so reordering the enumerators or inserting one before it shows
  // up here.
  EXPECT_EQ(line_kind_name(static_cast<LineKind>(5)), "MinimumCurvatureSpline");
  EXPECT_EQ(kyr_helper::debug_text(LineKind::TangentialCubicSpline), "TangentialCubicSpline");
}

} // namespace
} // namespace kyr_parsers::resqml
