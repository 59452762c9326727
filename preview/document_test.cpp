/*
 * Checks how Document classifies files by extension across a table of names, and pins the exact
 * KindName strings. Further tests check which field each extracted text lands in, and that a
 * failed extraction keeps the kind while reporting its message.
 */
#include "preview/document.h"

#include <gtest/gtest.h>

#include <string>

#include "preview/messages.h"

namespace qb::preview {
namespace {

struct Classified {
  const char* name;
  Kind kind;
};

class DocumentKindTest : public ::testing::TestWithParam<Classified> {};

// Content that no extractor accepts: kinds without extraction never look at it.
TEST_P(DocumentKindTest, ClassifiesByExtension) {
  const DocumentPreview preview = Document(GetParam().name, "\xFF\xFF\xFF");
  EXPECT_EQ(preview.result.kind, GetParam().kind);
  // Extracting kinds check only the kind, since their status depends on the extractor; for the
  // other kinds the status must be success with both fields empty, showing the bytes went unread.
  if (GetParam().kind != Kind::kText && GetParam().kind != Kind::kDocument &&
      GetParam().kind != Kind::kRtf) {
    EXPECT_TRUE(preview.status.has_value());
    EXPECT_EQ(preview.result.text, "");
    EXPECT_EQ(preview.result.plain_text, "");
  }
}

// The names cover case folding ("notes.TXT"), a name that is only an extension, the last of
// several dots, a dot that sits only in a directory ("a.b/readme"), an empty name and a trailing
// dot.
INSTANTIATE_TEST_SUITE_P(
    Names, DocumentKindTest,
    ::testing::Values(Classified{"notes.TXT", Kind::kText}, Classified{".txt", Kind::kText},
                      Classified{"page.htm", Kind::kText}, Classified{"dir/Read.Me.MarkDown", Kind::kText},
                      Classified{"a.SVELTE", Kind::kText}, Classified{"x.jsonl", Kind::kText},
                      Classified{"a.docm", Kind::kDocument}, Classified{"b.EPUB", Kind::kDocument},
                      Classified{"c.zip", Kind::kDocument}, Classified{"letter.rtf", Kind::kRtf},
                      Classified{"paper.pdf", Kind::kPdf}, Classified{"scan.tif", Kind::kImage},
                      Classified{"photo.HEIC", Kind::kImage}, Classified{"song.flac", Kind::kMedia},
                      Classified{"clip.webm", Kind::kMedia}, Classified{"archive.tar.gz", Kind::kUnsupported},
                      Classified{"report.doc", Kind::kUnsupported}, Classified{"Makefile", Kind::kUnsupported},
                      Classified{"a.b/readme", Kind::kUnsupported}, Classified{"", Kind::kUnsupported},
                      Classified{"trailing.", Kind::kUnsupported}));

TEST(DocumentTest, KindNames) {
  EXPECT_EQ(KindName(Kind::kText), "text");
  EXPECT_EQ(KindName(Kind::kDocument), "document");
  EXPECT_EQ(KindName(Kind::kRtf), "rtf");
  EXPECT_EQ(KindName(Kind::kPdf), "pdf");
  EXPECT_EQ(KindName(Kind::kImage), "image");
  EXPECT_EQ(KindName(Kind::kMedia), "media");
  EXPECT_EQ(KindName(Kind::kUnsupported), "unsupported");
}

TEST(DocumentTest, TextGoesToText) {
  // Entities stay as written, because text files are decoded but never parsed.
  const DocumentPreview preview = Document("icon.svg", "<svg>&amp;</svg>");
  ASSERT_TRUE(preview.status.has_value());
  EXPECT_EQ(preview.result.kind, Kind::kText);
  EXPECT_EQ(preview.result.text, "<svg>&amp;</svg>");
  EXPECT_EQ(preview.result.plain_text, "");
}

TEST(DocumentTest, RtfGoesToPlainText) {
  // The \par control word comes out as a newline in plain_text.
  const DocumentPreview preview = Document("memo.RTF", "{\\rtf1 Hello\\par World}");
  ASSERT_TRUE(preview.status.has_value());
  EXPECT_EQ(preview.result.kind, Kind::kRtf);
  EXPECT_EQ(preview.result.plain_text, "Hello\nWorld");
  EXPECT_EQ(preview.result.text, "");
}

TEST(DocumentTest, FailedExtractionKeepsKindAndReturnsError) {
  // Bytes that are not an archive fail in the archive extractor, yet the kind stays kDocument.
  const DocumentPreview preview = Document("report.docx", "not a zip");
  EXPECT_EQ(preview.result.kind, Kind::kDocument);
  EXPECT_EQ(preview.result.text, "");
  ASSERT_FALSE(preview.status.has_value());
  EXPECT_EQ(preview.status.error().text(), messages::kInvalidArchive);

  // The length 3 is needed to keep the zero byte, which makes the text extractor refuse the file
  // as binary.
  const DocumentPreview text = Document("data.csv", std::string("a\0b", 3));
  EXPECT_EQ(text.result.kind, Kind::kText);
  ASSERT_FALSE(text.status.has_value());
  EXPECT_EQ(text.status.error().text(), messages::kBinaryContent);
}

}  // namespace
}  // namespace qb::preview
