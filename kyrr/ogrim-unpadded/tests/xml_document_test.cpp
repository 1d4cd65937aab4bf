/*
 * Compares whole documents byte for byte with literal text, so a changed space or line break fails
 * a test. The cases cover the declaration, the pretty form with inline text, the terse form, text
 * on its own line, and a close without an open element. Each finished document is taken with
 * std::move because take() can only be called on an rvalue.
 */
#include <gtest/gtest.h>

#include "kyr_helper/error.hpp"
#include "ogrim_unpadded/xml_document.hpp"

namespace {

using ogrim_unpadded::Standalone;
using ogrim_unpadded::XmlDocument;
using ogrim_unpadded::XmlFormat;
using ogrim_unpadded::XmlVersion;

TEST(XmlDocument, DeclarationsByVersionAndStandalone) {
  struct Case {
    XmlVersion version;
    Standalone standalone;
    bool pretty;
    const char* expected;
  };
  const Case cases[] = {
      {XmlVersion::V1_0, Standalone::Yes, true, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"},
      {XmlVersion::V1_0, Standalone::None, true, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"},
      {XmlVersion::V1_1, Standalone::No, true, "<?xml version=\"1.1\" encoding=\"UTF-8\" standalone=\"no\"?>\n"},
      {XmlVersion::V1_0, Standalone::None, false, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
  };
  // The pretty cases end in a line break and the terse one does not.
  for (const auto& c : cases) {
    XmlDocument doc(c.version, c.standalone, c.pretty ? XmlFormat::pretty_inline() : XmlFormat::terse());
    EXPECT_EQ(doc.buffer(), c.expected);
  }
}

TEST(XmlDocument, PrettyDocumentBytes) {
  XmlDocument doc(XmlVersion::V1_0, Standalone::None, XmlFormat::pretty_inline());
  doc.open_element("root");
  doc.attribute("xmlns:a", "urn:a");
  doc.close_start_tag();
  // In a text both kinds of quote stay as they are; the attribute value below has its double
  // quotes escaped.
  doc.leaf("a:Title", {{"xsi:type", "a:Text"}}, "Top & <base> \"x\" 'y' é");
  doc.open_element("a:Empty");
  doc.attribute("v", "1 < 2 & \"q\"");
  doc.close_empty_element();
  // An element closed without content still gets its end tag on a new line, unlike
  // close_empty_element().
  doc.open_element("a:Open");
  doc.close_start_tag();
  doc.close_element("a:Open");
  doc.open_element("a:Outer");
  doc.close_start_tag();
  doc.open_element("a:Inner");
  doc.close_start_tag();
  // The explicit type picks the overload; a plain int would be ambiguous between the signed and
  // unsigned ones. At depth 3 the text first removes 3 * 2 + 1 = 7 bytes.
  doc.text(std::int64_t{-42});
  doc.close_element("a:Inner");
  doc.close_element("a:Outer");
  doc.close_element("root");
  EXPECT_EQ(std::move(doc).take(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<root xmlns:a=\"urn:a\">\n"
            "  <a:Title xsi:type=\"a:Text\">Top &amp; &lt;base&gt; \"x\" 'y' é</a:Title>\n"
            "  <a:Empty v=\"1 &lt; 2 &amp; &quot;q&quot;\" />\n"
            "  <a:Open>\n"
            "  </a:Open>\n"
            "  <a:Outer>\n"
            "    <a:Inner>-42</a:Inner>\n"
            "  </a:Outer>\n"
            "</root>\n");
}

TEST(XmlDocument, TerseDocumentBytes) {
  XmlDocument doc(XmlVersion::V1_0, Standalone::Yes, XmlFormat::terse());
  doc.open_element("r");
  doc.close_start_tag();
  doc.open_element("e");
  doc.close_empty_element();
  doc.open_element("t");
  doc.close_start_tag();
  doc.text("a>b");
  doc.close_element("t");
  doc.close_element("r");
  EXPECT_EQ(std::move(doc).take(), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r><e/><t>a&gt;b</t></r>");
}

TEST(XmlDocument, OwnLineTextPlacement) {
  // With this placement text() drops one indentation before writing, so at depth 1 `v` stands at
  // the line start without a tab.
  XmlDocument doc(XmlVersion::V1_0, Standalone::None, XmlFormat{true, "\t", XmlFormat::TextPlacement::OwnLine});
  doc.open_element("r");
  doc.close_start_tag();
  doc.text("v");
  doc.close_element("r");
  EXPECT_EQ(std::move(doc).take(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\nv\n</r>\n");
}

TEST(XmlDocument, UnbalancedClosePanics) {
  XmlDocument doc(XmlVersion::V1_0, Standalone::None, XmlFormat::pretty_inline());
  // Nothing has been opened, so the depth is still zero and the close is refused.
  EXPECT_THROW(doc.close_element("r"), kyr_helper::Panic);
}

} // namespace
