/*
 * Tests archiveText and number with gtest. Archives are built in memory by MakeZip from File,
 * Stored and Folder members. Some tests then patch the built bytes, replacing names or data with
 * std::string::replace or changing a declared size with SetDeclaredSize, to make repeated names,
 * oversized members and checksum mismatches. Expect and ErrorOf unwrap each result and record a
 * test failure when it is the wrong kind.
 */
#include "preview/archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preview/messages.h"
#include "preview/test_zip.h"

namespace qb::preview {
namespace {

using testing::MakeZip;
using testing::File;
using testing::Folder;
using testing::SetDeclaredSize;
using testing::Stored;
using testing::ZipMember;

constexpr std::uint32_t kMiB = 1024 * 1024;

// A one-paragraph word-processing document; the expectations show each such member giving its
// text, a line feed, then the line feed Add appends.
std::string Word(std::string_view body) {
  return "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
         "<w:body><w:p><w:r><w:t>" + std::string(body) + "</w:t></w:r></w:p></w:body></w:document>";
}

// On an error, fails the test and returns an empty string, so the comparison that follows also
// fails.
std::string Expect(const qb::Result<std::string>& text) {
  EXPECT_TRUE(text.has_value()) << text.error().text();
  return text.value_or("");
}

// On success, fails the test, printing the unexpected text, and returns an empty string.
std::string ErrorOf(const qb::Result<std::string>& text) {
  EXPECT_FALSE(text.has_value()) << *text;
  return text.has_value() ? "" : text.error().text();
}

TEST(ArchiveListingTest, ListsEntriesInDirectoryOrder) {
  // The folder entry is listed under its name with a trailing '/' and 0 bytes.
  const std::string zip = MakeZip({Folder("docs"), File("docs/a.txt", "twelve bytes")});
  EXPECT_EQ(Expect(archiveText(".zip", zip)), "docs/\t0 bytes\ndocs/a.txt\t12 bytes\n");
}

TEST(ArchiveListingTest, ListsRepeatedNamesEachTime) {
  std::string zip = MakeZip({File("a.txt", "1"), File("b.txt", "22")});
  // Each name is written twice, once in the local header and once in the central directory, so
  // both replacements are needed to give two entries named "a.txt", declared 1 and 2 bytes.
  zip.replace(zip.find("b.txt"), 5, "a.txt");
  zip.replace(zip.find("b.txt"), 5, "a.txt");
  EXPECT_EQ(Expect(archiveText(".zip", zip)), "a.txt\t1 bytes\na.txt\t2 bytes\n");
}

TEST(ArchiveLimitTest, RefusesDeclaredSizesBeyondTheLimit) {
  std::string total = MakeZip({File("a", "x"), File("b", "y")});
  // Each 20 MiB entry passes alone; together they make 40 MiB, past the 32 MiB total.
  SetDeclaredSize(total, "a", 20 * kMiB);
  SetDeclaredSize(total, "b", 20 * kMiB);
  EXPECT_EQ(ErrorOf(archiveText(".zip", total)), messages::kExpandsTooFar);

  std::string one = MakeZip({File("word/document.xml", Word("x"))});
  // This size fails on its own, before it enters the total.
  SetDeclaredSize(one, "word/document.xml", 0xF0000000);
  EXPECT_EQ(ErrorOf(archiveText(".docx", one)), messages::kExpandsTooFar);
}

TEST(ArchiveLimitTest, AcceptsTheLimitExactly) {
  // Stored, so that the declared size is checked on the real bytes.
  const std::string zip = MakeZip({Stored("a", std::string(16 * kMiB, 'a')),
                                   Stored("b", std::string(16 * kMiB, 'b'))});
  EXPECT_EQ(Expect(archiveText(".zip", zip)), "a\t16777216 bytes\nb\t16777216 bytes\n");
}

TEST(ArchiveLimitTest, RefusesMoreThanTenThousandEntries) {
  std::vector<ZipMember> members;
  // 10,000 entries are accepted; the 10,001st is refused.
  for (int i = 0; i < 10'000; ++i) members.push_back(Stored(std::to_string(i), ""));
  EXPECT_TRUE(archiveText(".zip", MakeZip(members)).has_value());
  members.push_back(Stored("one too many", ""));
  EXPECT_EQ(ErrorOf(archiveText(".zip", MakeZip(members))), messages::kTooManyEntries);
}

// A member that inflates past its declared size is stopped one byte after
// it, however far it would go.
TEST(ArchiveLimitTest, StopsMemberThatExpandsBeyondItsDeclaredSize) {
  // 64 MiB of spaces deflates to under 1 MiB, so only reading the member finds it is over its
  // declared 1000 bytes.
  std::string bomb = MakeZip({File("word/document.xml", std::string(64 * kMiB, ' '))});
  ASSERT_LT(bomb.size(), kMiB);
  SetDeclaredSize(bomb, "word/document.xml", 1000);
  EXPECT_EQ(ErrorOf(archiveText(".docx", bomb)), messages::kEntryTooLarge);

  // Thirteen stored bytes against a declared size of 5 fail the same way without any compression.
  std::string larger = MakeZip({Stored("content.xml", "<r>twelve</r>")});
  SetDeclaredSize(larger, "content.xml", 5);
  EXPECT_EQ(ErrorOf(archiveText(".odt", larger)), messages::kEntryTooLarge);
}

// Members are parsed while they are inflated, block by block.
std::string LongMember(std::string_view start) {
  std::string xml = "<r>" + std::string(start);
  // 40,000 paragraphs, each with the same three bytes and a counter, make a member far longer than
  // one inflated block.
  for (int i = 0; i < 40'000; ++i) xml += "<p>\xE4\xBD\xA0" + std::to_string(i) + "</p>";
  return xml + "</r>";
}

TEST(ArchiveStreamingTest, GivesTheTextOfTheWholeMember) {
  std::string expected;
  // Every paragraph yields its text and a line feed, and Add then appends one more line feed after
  // the whole member.
  for (int i = 0; i < 40'000; ++i) expected += "\xE4\xBD\xA0" + std::to_string(i) + "\n";
  for (const ZipMember& member :
       {File("content.xml", LongMember("")), Stored("content.xml", LongMember(""))}) {
    EXPECT_EQ(Expect(archiveText(".odt", MakeZip({member}))), expected + "\n");
  }
}

// A fault of the member comes first even when its content already failed to
// parse before the fault was reached, as if the member had been read whole.
TEST(ArchiveStreamingTest, MemberFaultsComeBeforeContentFaults) {
  // With "" the XML is well formed; with "</x>" parsing fails at once. Either way the declared
  // size is one byte short, and draining after the failed parse reports kEntryTooLarge instead of
  // the XML fault.
  for (const std::string_view start : {"", "</x>"}) {
    for (bool stored : {false, true}) {
      const std::string content = LongMember(start);
      std::string larger =
          MakeZip({stored ? Stored("content.xml", content) : File("content.xml", content)});
      SetDeclaredSize(larger, "content.xml", static_cast<std::uint32_t>(content.size() - 1));
      EXPECT_EQ(ErrorOf(archiveText(".odt", larger)), messages::kEntryTooLarge) << start << stored;
    }
  }
  std::string corrupt = MakeZip({Stored("content.xml", LongMember("<q>early</q>"))});
  // Stored, so the data bytes appear as written: "ear<y" breaks both the XML near the start and
  // the checksum, and the checksum error wins.
  corrupt.replace(corrupt.find("early"), 5, "ear<y");
  EXPECT_EQ(ErrorOf(archiveText(".odt", corrupt)), "CRC error");
}

TEST(ArchiveTest, ReportsReaderErrorsUnchanged) {
  std::string zip = MakeZip({Stored("content.xml", "<r>text</r>")});
  // Changing one stored byte breaks the CRC; the reader's own error text is returned unchanged.
  zip.replace(zip.find("text"), 4, "tExt");
  EXPECT_EQ(ErrorOf(archiveText(".odt", zip)), "CRC error");
}

TEST(ArchiveTest, RefusesWhatIsNoArchive) {
  // A local header signature with nothing after it and a two-byte input both fail as no archive.
  EXPECT_EQ(ErrorOf(archiveText(".docx", "PK\x03\x04 but nothing else")), messages::kInvalidArchive);
  EXPECT_EQ(ErrorOf(archiveText(".zip", "PK")), messages::kInvalidArchive);
}

TEST(ArchiveWordTest, AddsNotesThatExist) {
  // The endnotes come first in the archive but after the body in the output; absent footnotes are
  // skipped.
  const std::string zip = MakeZip({File("word/endnotes.xml", Word("end")),
                                   File("word/document.xml", Word("body"))});
  EXPECT_EQ(Expect(archiveText(".docm", zip)), "body\n\nend\n\n");
}

TEST(ArchiveWordTest, LaterOfTwoEqualNamesCounts) {
  std::string zip = MakeZip({Stored("word/document.xml", Word("first")),
                             Stored("word/documenX.xml", Word("later"))});
  // Both copies of the altered name are rewritten, so two entries share "word/document.xml" and
  // the index keeps the later one.
  zip.replace(zip.find("documenX"), 8, "document");
  zip.replace(zip.find("documenX"), 8, "document");
  EXPECT_EQ(Expect(archiveText(".docx", zip)), "later\n\n");
}

TEST(ArchiveWordTest, RefusesMissingBody) {
  // Notes alone are not enough: the body member is required.
  const std::string zip = MakeZip({File("word/footnotes.xml", Word("x"))});
  EXPECT_EQ(ErrorOf(archiveText(".docx", zip)), messages::kContentMissing);
}

TEST(ArchivePresentationTest, OrdersSlidesByNumber) {
  // Slides follow their numbers 1, 2, 10, and the _rels file is left out.
  const std::string zip = MakeZip({File("ppt/slides/slide10.xml", "<p>ten</p>"),
                                   File("ppt/slides/slide2.xml", "<p>two</p>"),
                                   File("ppt/slides/_rels/slide1.xml.rels", "<r/>"),
                                   File("ppt/slides/slide1.xml", "<p>one</p>")});
  EXPECT_EQ(Expect(archiveText(".pptx", zip)),
            "\n--- slide1.xml ---\none\n\n\n--- slide2.xml ---\ntwo\n\n"
            "\n--- slide10.xml ---\nten\n\n");
  EXPECT_EQ(ErrorOf(archiveText(".pptm", MakeZip({File("ppt/presentation.xml")}))),
            messages::kNoSlides);
}

TEST(ArchiveBookTest, OrdersChaptersByName) {
  // Byte order puts ch10 before ch2; "toc.ncx" and the upper-case "notes.HTML" are no chapters.
  const std::string zip = MakeZip({File("OEBPS/ch2.xhtml", "<p>two</p>"),
                                   File("OEBPS/ch10.xhtml", "<p>ten</p>"),
                                   File("OEBPS/toc.ncx", "<ncx/>"),
                                   File("OEBPS/notes.HTML", "<p>upper case</p>")});
  EXPECT_EQ(Expect(archiveText(".epub", zip)),
            "\n--- ch10.xhtml ---\nten\n\n\n--- ch2.xhtml ---\ntwo\n\n");
}

TEST(ArchiveBookTest, RefusesBookWithoutChaptersOrWithHtmlEntities) {
  EXPECT_EQ(ErrorOf(archiveText(".epub", MakeZip({File("OEBPS/ch1.xml", "<p/>")}))),
            messages::kNoChapters);
  // &nbsp; is an HTML entity that XML does not define, so the chapter fails to parse.
  EXPECT_EQ(ErrorOf(archiveText(".epub", MakeZip({File("ch1.html", "<p>&nbsp;</p>")}))),
            messages::kInvalidXml);
}

TEST(ArchiveWorkbookTest, ReadsSheetsInOrderWithSharedStrings) {
  // sheet9 comes before sheet10 by number. Index 0 resolves to "hello", while index 1 has no
  // shared string and, as the expectation shows, prints as "1".
  const std::string zip = MakeZip(
      {File("xl/sharedStrings.xml", "<sst><si><t>hello</t></si></sst>"),
       File("xl/worksheets/sheet10.xml", "<sheetData><row><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>"),
       File("xl/worksheets/sheet9.xml", "<sheetData><row><c r=\"B2\" t=\"s\"><v>1</v></c></row></sheetData>")});
  EXPECT_EQ(Expect(archiveText(".xlsx", zip)),
            "\n--- sheet9.xml ---\nB2: 1\t\n\n--- sheet10.xml ---\nA1: hello\t\n");
}

TEST(ArchiveWorkbookTest, RefusesWorkbookFaults) {
  EXPECT_EQ(ErrorOf(archiveText(".xlsm", MakeZip({File("xl/workbook.xml")}))), messages::kNoWorksheets);
  // The unclosed <sst> fails the workbook even though a sheet exists, because shared strings are
  // parsed first.
  EXPECT_EQ(ErrorOf(archiveText(".xlsx", MakeZip({File("xl/sharedStrings.xml", "<sst>"),
                                                  File("xl/worksheets/sheet1.xml", "<s/>")}))),
            messages::kInvalidSharedStrings);
}

TEST(ArchiveTest, ReadsOpenDocumentContent) {
  const std::string zip = MakeZip(
      {Stored("mimetype", "application/vnd.oasis.opendocument.text"),
       File("content.xml", "<o:doc xmlns:o=\"urn:o\"><o:p>Hi<o:tab/>there</o:p></o:doc>")});
  EXPECT_EQ(Expect(archiveText(".odt", zip)), "Hi\tthere\n\n");
  // A mimetype member alone has no content.xml.
  EXPECT_EQ(ErrorOf(archiveText(".ods", MakeZip({File("mimetype")}))), messages::kContentMissing);
}

TEST(ArchiveTest, RefusesTextBeyondTheLimit) {
  // Each member holds 9 MiB of text, within every limit; together they do not fit.
  const std::string zip = MakeZip({File("word/document.xml", Word(std::string(9 * kMiB, 'x'))),
                                   File("word/footnotes.xml", Word(std::string(9 * kMiB, 'y')))});
  EXPECT_EQ(ErrorOf(archiveText(".docx", zip)), messages::kTextTooLarge);
}

// A name and the value number should give for it.
struct Numbered {
  const char* name;
  std::int64_t number;
};

class NumberTest : public ::testing::TestWithParam<Numbered> {};

TEST_P(NumberTest, ReadsTheNumberOfTheLastElement) {
  EXPECT_EQ(number(GetParam().name), GetParam().number);
}

// "a1/b/c12" gives 12 because only the last element counts; "slide" leaves no digits and gives 0;
// the twenty-digit number fails to parse and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Names, NumberTest,
    ::testing::Values(Numbered{"xl/worksheets/sheet10.xml", 10}, Numbered{"sheet9.xml", 9},
                      Numbered{"ppt/slides/slide", 0}, Numbered{"slideX.xml", 0},
                      Numbered{"sheet-3.xml", -3}, Numbered{"a1/b/c12", 12},
                      Numbered{"sheet1.xml.rels", 0}, Numbered{"sheet99999999999999999999.xml", 0}));

}  // namespace
}  // namespace qb::preview
