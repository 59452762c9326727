/*
 * Tests the text extractors by their output. xmlText gets two parameterized tables: documents with
 * the text they flatten to, and documents refused with the message expected. Further tests check
 * the text limit, that the result does not depend on where parsing blocks end, and tokens longer
 * than a block. sharedStrings and sheetText get small spreadsheet parts, including nested items,
 * malformed input and a sheet whose text outgrows its input.
 */
#include "preview/xml_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preview/messages.h"

namespace qb::preview {
namespace {

// The tests take this as the extractors' text limit: text of exactly this many bytes passes and
// one byte more fails.
constexpr std::size_t kLimit = 16 * 1024 * 1024;
// The Word sample must bind its "w" prefix, since an unbound prefix is refused (see
// UnboundPrefix).
constexpr char kWordNamespace[] =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// Nested(2) gives "<e><e></e></e>"; "e" adds no text, so only the depth matters.
std::string Nested(int depth) {
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<e>";
  for (int i = 0; i < depth; ++i) xml += "</e>";
  return xml;
}

// The name becomes the test's name through the lambda given to the suite.
struct Extracted {
  std::string name;
  std::string xml;
  std::string text;
};

class XmlTextTest : public ::testing::TestWithParam<Extracted> {};

TEST_P(XmlTextTest, FlattensToText) {
  const auto text = xmlText(GetParam().xml);
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(*text, GetParam().text);
}

// TableCells traced: each table-cell end adds a tab ("1\t2\t"), table-row adds nothing, the tc end
// adds "\t" and tr adds "\n", and the empty cr adds a final "\n". Nesting256 sits exactly at the
// depth limit; Nesting257 below is one past it.
INSTANTIATE_TEST_SUITE_P(
    Documents, XmlTextTest,
    ::testing::Values(
        Extracted{"WordParagraph",
                  std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                              "<w:document ") + kWordNamespace +
                      "><w:body><w:p><w:r><w:t>A</w:t><w:tab/><w:t>B</w:t><w:br/><w:t>C</w:t>"
                      "</w:r></w:p></w:body></w:document>",
                  "A\tB\nC\n"},
        Extracted{"TableCells",
                  "<t xmlns:table=\"urn:t\"><table:table-row><table:table-cell>1</table:table-cell>"
                  "<table:table-cell>2</table:table-cell></table:table-row>"
                  "<tr><tc>3</tc></tr><cr/></t>",
                  "1\t2\t3\t\n\n"},
        Extracted{"HtmlBlocks",
                  "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><h1>T</h1>\n<div>x<br/>y</div>"
                  "<section>s</section></body></html>",
                  "T\n\nx\ny\ns\n"},
        Extracted{"EntitiesCdataAndSkippedTokens",
                  "<!DOCTYPE r><r><!-- note --><?pi x?>&lt;&amp;&gt;&quot;&apos;&#x4F60;&#65;"
                  "<![CDATA[<b>&amp;]]></r>",
                  "<&>\"'\xE4\xBD\xA0" "A<b>&amp;"},
        Extracted{"UppercaseUtf8Declaration", "<?xml version=\"1.0\" encoding=\"utf-8\"?><r>x</r>", "x"},
        Extracted{"Nesting256", Nested(256), ""}),
    [](const auto& test) { return test.param.name; });

// message is the exact error text the refusal must carry.
struct Refused {
  std::string name;
  std::string xml;
  const char* message;
};

class XmlTextRefusalTest : public ::testing::TestWithParam<Refused> {};

TEST_P(XmlTextRefusalTest, FailsWithMessage) {
  const auto text = xmlText(GetParam().xml);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), GetParam().message);
}

// Utf16Document is built with an explicit length of 10 because it contains zero bytes, which would
// end a plain C string early. DeclaredEntity is refused although its expansion would be small.
INSTANTIATE_TEST_SUITE_P(
    Faults, XmlTextRefusalTest,
    ::testing::Values(
        Refused{"Nesting257", Nested(257), messages::kNestingTooDeep},
        Refused{"UndeclaredEntity", "<p>a&nbsp;b</p>", messages::kInvalidXml},
        Refused{"EntityBehindExternalDtd",
                "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"xhtml11.dtd\"><p>&nbsp;</p>",
                messages::kInvalidXml},
        Refused{"DeclaredEntity",
                "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]><r>&b;</r>",
                messages::kInvalidXml},
        Refused{"OtherDeclaredEncoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>",
                messages::kInvalidXml},
        Refused{"Utf16Document", std::string("\xFF\xFE<\0r\0/\0>\0", 10), messages::kInvalidXml},
        Refused{"InvalidUtf8", "<r>\xC3\x28</r>", messages::kInvalidXml},
        Refused{"Mismatched", "<a><b></a></b>", messages::kInvalidXml},
        Refused{"Unclosed", "<a><b></b>", messages::kInvalidXml},
        Refused{"UnboundPrefix", "<w:p>x</w:p>", messages::kInvalidXml},
        Refused{"Empty", "", messages::kInvalidXml}),
    [](const auto& test) { return test.param.name; });

// A tab element adds one byte to text that already fills the limit.
TEST(XmlTextLimitTest, RefusesTextBeyondTheLimit) {
  const std::string at_limit = "<r>" + std::string(kLimit, 'x') + "</r>";
  ASSERT_TRUE(xmlText(at_limit).has_value());
  const auto text = xmlText("<r>" + std::string(kLimit, 'x') + "<tab/></r>");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), messages::kTextTooLarge);
}

// Documents are parsed in blocks of a fixed size. Shifting a repeated piece
// of markup by one byte at a time puts each of its bytes on a block boundary
// once: the middle of a multi-byte character, of a tag, of an entity.
TEST(XmlTextBlockTest, TextDoesNotDependOnWhereBlocksEnd) {
  // One unit holds a three-byte character, a predefined entity, a four-byte character and a
  // numeric reference, so block ends fall inside each kind.
  const std::string unit = "<t>a\xE4\xBD\xA0&amp;\xF0\x9F\x98\x80&#x4F60;</t><tab/>";
  // The numeric reference turns into the same three bytes as the literal before it, and the tab
  // element closes each unit with a tab.
  const std::string unit_text = "a\xE4\xBD\xA0&\xF0\x9F\x98\x80\xE4\xBD\xA0\t";
  constexpr int kUnits = 8'000;  // several blocks whatever their size within reason
  std::string body;
  std::string expected;
  for (int i = 0; i < kUnits; ++i) {
    body += unit;
    expected += unit_text;
  }
  // Shifts 0 to unit.size() - 1 cover every offset of the unit; ASSERT stops at the first failing
  // shift so its number is reported.
  for (std::size_t shift = 0; shift < unit.size(); ++shift) {
    const auto text = xmlText("<r pad=\"" + std::string(shift, 'p') + "\">" + body + "</r>");
    ASSERT_TRUE(text.has_value()) << "shift " << shift << ": " << text.error().text();
    ASSERT_EQ(*text, expected) << "shift " << shift;
  }
}

// A tag, comment or CDATA section far longer than a block still parses.
TEST(XmlTextBlockTest, ReadsTokensSpanningManyBlocks) {
  // Used three times, the document is over 9 MiB, but only the CDATA copy becomes text, which
  // stays under the limit.
  const std::string long_run(3 * 1024 * 1024, 'v');
  const auto text = xmlText("<r a=\"" + long_run + "\"><!--" + long_run + "-->x<![CDATA[" +
                            long_run + "]]></r>");
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(*text, "x" + long_run);
}

// Runs join into one item, phonetic "t" text counts, an empty item gives an empty string, and a
// "t" outside any item is dropped.
TEST(SharedStringsTest, CollectsEveryTextOfEachItem) {
  const auto items = sharedStrings(
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<si><t>plain</t></si>"
      "<si><r><t>rich</t></r><r><rPr/><t xml:space=\"preserve\"> text</t></r></si>"
      "<si><t>\xE6\x97\xA5</t><rPh><t>\xE3\x81\xAB</t></rPh></si>"
      "<si/><t>outside</t></sst>");
  ASSERT_TRUE(items.has_value()) << items.error().text();
  EXPECT_EQ(*items, (SharedStrings{"plain", "rich text", "\xE6\x97\xA5\xE3\x81\xAB", ""}));
}

// An item ended inside another leaves its text current: the outer item
// repeats it, and text outside any "t" or after the inner end counts for none.
TEST(SharedStringsTest, NestedItemsRepeatTheCurrentText) {
  // The inner end clears the item flag while the outer item is still open, so "late" is dropped.
  const auto items = sharedStrings("<sst><si><t>lost</t><si><t>inner</t></si><t>late</t></si><si/></sst>");
  ASSERT_TRUE(items.has_value()) << items.error().text();
  EXPECT_EQ(*items, (SharedStrings{"inner", "inner", ""}));
}

TEST(SharedStringsTest, RefusesMalformedTable) {
  // "</si>" does not match the open "t", so the shared-strings message is given.
  const auto items = sharedStrings("<sst><si><t>x</si></sst>");
  ASSERT_FALSE(items.has_value());
  EXPECT_EQ(items.error().text(), messages::kInvalidSharedStrings);
}

// A1 indexes shared[1]; A2's 7 is out of range and B2's "x" is not a number, so both show the raw
// value. D2's "t" sits inside "r", deeper than the grandchild level, so D2 is empty; E2's kind
// "str" shows "v", and the text of "f" is never collected.
TEST(SheetTextTest, WritesCellsRowByRow) {
  const SharedStrings shared = {"zero", "one"};
  const auto text = sheetText(
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\"><v>2.5</v></c><c r=\"C1\"/></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>7</v></c><c r=\"B2\" t=\"s\"><v>x</v></c>"
      "<c r=\"C2\" t=\"inlineStr\"><is><t>inline</t></is></c>"
      "<c r=\"D2\" t=\"inlineStr\"><is><r><t>runs</t></r></is></c>"
      "<c r=\"E2\" t=\"str\"><f>A1</f><v>formula</v></c></row>"
      "</sheetData></worksheet>",
      shared);
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(*text,
            "A1: one\tB1: 2.5\tC1: \t\n"
            "A2: 7\tB2: x\tC2: inline\tD2: \tE2: formula\t\n");
}

TEST(SheetTextTest, SharedIndexesWithoutTableStayRaw) {
  // With an empty table index 0 is out of range, so the raw value stays.
  const auto text = sheetText("<sheetData><row><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>", {});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "A1: 0\t\n");
}

TEST(SheetTextTest, MalformedCellAndMalformedSheet) {
  // The mismatch happens inside a cell, so the cell message is chosen; the unclosed row below
  // fails outside any cell.
  const auto cell = sheetText("<sheetData><row><c r=\"A1\"><v>1</x></c></row></sheetData>", {});
  ASSERT_FALSE(cell.has_value());
  EXPECT_EQ(cell.error().text(), messages::kInvalidCell);

  const auto sheet = sheetText("<sheetData><row></sheetData>", {});
  ASSERT_FALSE(sheet.has_value());
  EXPECT_EQ(sheet.error().text(), messages::kInvalidWorksheet);
}

TEST(SheetTextTest, RefusesTextBeyondTheLimit) {
  // One shared string repeated: the output outgrows the input many times.
  const SharedStrings shared = {std::string(1024 * 1024, 's')};
  std::string xml = "<sheetData><row>";
  // Each cell writes 1 MiB plus five bytes, so seventeen cells pass the 16 MiB limit from an input
  // of under a kilobyte.
  for (int i = 0; i < 17; ++i) xml += "<c r=\"A1\" t=\"s\"><v>0</v></c>";
  xml += "</row></sheetData>";
  const auto text = sheetText(xml, shared);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), messages::kWorksheetTooLarge);
}

}  // namespace
}  // namespace qb::preview
