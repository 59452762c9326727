/*
 * Turns a ZIP-based document into preview text. OpenChecked first reads the central directory,
 * enforcing the entry-count and declared-size limits and indexing entries by name; archiveText
 * then picks, by extension, which members to read. Each format function takes a TextBuilder by
 * value. It parses members through ParseMember while they inflate and appends their text, section
 * headers and line feeds, failing once the text passes limits::kMaxText. The first error from any
 * step is returned as it is, and number orders numbered sheets and slides.
 */
#include "preview/archive.h"

#include <algorithm>
#include <concepts>
#include <functional>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "preview/decimal.h"
#include "preview/limits.h"
#include "preview/messages.h"
#include "preview/xml_text.h"
#include "preview/zip_archive.h"

namespace qb::preview {
namespace {

// Checked against EntryCount before any entry is read, so a directory of 10,001 entries fails
// without reading one.
constexpr std::uint64_t kMaxEntries = 10'000;
// Used both per entry and as a running total, each with >, so two entries of 16 MiB sum to exactly
// 32 MiB and pass.
constexpr std::uint64_t kMaxExpandedSize = 32 * 1024 * 1024;

constexpr std::string_view kOdfContent = "content.xml";
constexpr std::string_view kWordBody = "word/document.xml";
constexpr std::string_view kWordFootnotes = "word/footnotes.xml";
constexpr std::string_view kWordEndnotes = "word/endnotes.xml";
constexpr std::string_view kSharedStrings = "xl/sharedStrings.xml";
constexpr std::string_view kWorksheetPrefix = "xl/worksheets/sheet";
constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
constexpr std::string_view kXmlSuffix = ".xml";

// When name has no '/', rfind gives npos and npos + 1 wraps to 0, so the whole name is kept:
// "sheet9.xml" stays "sheet9.xml".
std::string_view LastElement(std::string_view name) { return name.substr(name.rfind('/') + 1); }

// An archive whose entries passed the limits, indexed by name.
struct CheckedArchive {
  ZipArchive zip;
  std::vector<ZipEntry> entries;  // in directory order, repeated names included
  std::map<std::string, ZipEntry, std::less<>> index;  // a later entry replaces an earlier one
};

qb::Result<CheckedArchive> OpenChecked(std::string_view data) {
  ASSIGN_OR_RETURN(ZipArchive zip, ZipArchive::Open(data));
  const std::uint64_t count = zip.EntryCount();
  if (count > kMaxEntries) return Fail(messages::kTooManyEntries);
  CheckedArchive archive{.zip = std::move(zip), .entries = {}, .index = {}};
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    ASSIGN_OR_RETURN(ZipEntry entry, archive.zip.Entry(i));
    // Testing the entry alone before adding it keeps total at most 64 MiB, so with at most 10,000
    // entries the sum cannot overflow; a declared size of 0xF0000000 fails here.
    if (entry.declared_size > kMaxExpandedSize) return Fail(messages::kExpandsTooFar);
    total += entry.declared_size;
    if (total > kMaxExpandedSize) return Fail(messages::kExpandsTooFar);
    // Both containers keep the entry: the listing walks entries, so repeated names appear each
    // time, while lookups by name see only the last of them.
    archive.index.insert_or_assign(entry.name, entry);
    archive.entries.push_back(std::move(entry));
  }
  return archive;
}

// Collects the text of one document, refusing to grow it past the limit.
class TextBuilder {
 public:
  explicit TextBuilder(const CheckedArchive& archive) : archive_(archive) {}

  bool Has(std::string_view name) const { return archive_.index.contains(name); }

  // The names of the indexed entries that `wanted` accepts, in byte order.
  std::vector<std::string_view> Names(const std::function<bool(std::string_view)>& wanted) const {
    std::vector<std::string_view> names;
    // The map's std::less<> ordering is plain byte order, so "ch10.xhtml" comes before
    // "ch2.xhtml".
    for (const auto& [name, entry] : archive_.index) {
      if (wanted(name)) names.push_back(name);
    }
    return names;
  }

  // What `parse` makes of member `name` while it is inflated. A fault of the
  // member itself, found by reading on to its end, comes before a fault that
  // `parse` found in the part read so far, as if the member had been read
  // whole first.
  template <typename Parse>
  std::invoke_result_t<Parse, ByteSource&> ParseMember(std::string_view name, Parse parse) const {
    const auto found = archive_.index.find(name);
    if (found == archive_.index.end()) return Fail(messages::kContentMissing);
    ASSIGN_OR_RETURN(ZipEntryReader reader, archive_.zip.OpenEntry(found->second));
    auto parsed = parse(reader);
    // The rest of the member is read only after a failed parse. If that reading finds a member
    // fault, such as more bytes than declared or a CRC mismatch, its error replaces the parse
    // error. A successful parse returns without draining.
    if (!parsed) RETURN_IF_ERROR(reader.Drain());
    return parsed;
  }

  // Appends the text of the XML member `name` and a line feed.
  qb::Status Add(std::string_view name) {
    ASSIGN_OR_RETURN(std::string text,
                     ParseMember(name, [](ByteSource& member) { return xmlText(member); }));
    // text_ is empty only before anything was appended, since every Add and AddHeader ends in a
    // line feed. So this path serves the first member of Word and OpenDocument files, while books,
    // sheets and slides start with a header.
    if (text_.empty()) {
      // The first member's text becomes the output without a copy.
      text_ = std::move(text);
      return Append("\n");
    }
    return Append(text, "\n");
  }

  // Appends the header that opens the section of member `name`.
  qb::Status AddHeader(std::string_view name) { return Append("\n--- ", LastElement(name), " ---\n"); }

  // The limit is checked after all parts are appended, so a failing call leaves text_ past
  // kMaxText; every caller returns that error and never takes the text.
  qb::Status Append(const std::convertible_to<std::string_view> auto&... parts) {
    (text_.append(std::string_view(parts)), ...);
    if (text_.size() > limits::kMaxText) return Fail(messages::kTextTooLarge);
    return {};
  }

  // Each format function calls this once, as its last step.
  std::string Take() { return std::move(text_); }

 private:
  const CheckedArchive& archive_;
  std::string text_;
};

// One line per directory entry, repeats included: name, tab, declared size, " bytes". A folder
// "docs/" gives "docs/\t0 bytes\n". Building through TextBuilder puts the text limit on listings
// too.
qb::Result<std::string> Listing(const CheckedArchive& archive) {
  TextBuilder builder(archive);
  for (const ZipEntry& entry : archive.entries) {
    RETURN_IF_ERROR(builder.Append(entry.name, "\t", std::to_string(entry.declared_size), " bytes\n"));
  }
  return builder.Take();
}

// The members named prefix<number>.xml, in the order of their numbers.
std::vector<std::string_view> NumberedMembers(const TextBuilder& builder, std::string_view prefix) {
  // Only the start and the ".xml" end are tested, so "ppt/slides/_rels/slide1.xml.rels" is left
  // out, while "xl/worksheets/sheetX.xml" is kept and gets number 0.
  std::vector<std::string_view> names = builder.Names([prefix](std::string_view name) {
    return name.starts_with(prefix) && name.ends_with(kXmlSuffix);
  });
  // Being stable, the sort keeps byte order among equal numbers, such as all names whose number is
  // 0.
  std::ranges::stable_sort(names, std::less<>(), number);
  return names;
}

qb::Result<std::string> WordText(TextBuilder builder) {
  // The body is required: without document.xml, Add fails with kContentMissing. Footnotes and then
  // endnotes follow in this fixed order, whatever their order in the archive.
  RETURN_IF_ERROR(builder.Add(kWordBody));
  for (const std::string_view notes : {kWordFootnotes, kWordEndnotes}) {
    if (builder.Has(notes)) RETURN_IF_ERROR(builder.Add(notes));
  }
  return builder.Take();
}

qb::Result<std::string> BookText(TextBuilder builder) {
  // The suffixes match case-sensitively, so "notes.HTML" is no chapter, and chapters follow in
  // byte order of their full names, not by number.
  const std::vector<std::string_view> chapters = builder.Names([](std::string_view name) {
    return name.ends_with(".xhtml") || name.ends_with(".html");
  });
  if (chapters.empty()) return Fail(messages::kNoChapters);
  for (const std::string_view chapter : chapters) {
    RETURN_IF_ERROR(builder.AddHeader(chapter));
    RETURN_IF_ERROR(builder.Add(chapter));
  }
  return builder.Take();
}

qb::Result<std::string> WorkbookText(TextBuilder builder) {
  SharedStrings shared;
  // Shared strings are optional but parsed before any sheet, because sheetText resolves
  // shared-string cells against them; a broken sharedStrings.xml fails the whole workbook.
  if (builder.Has(kSharedStrings)) {
    ASSIGN_OR_RETURN(shared, builder.ParseMember(kSharedStrings, [](ByteSource& member) {
      return sharedStrings(member);
    }));
  }
  const std::vector<std::string_view> sheets = NumberedMembers(builder, kWorksheetPrefix);
  if (sheets.empty()) return Fail(messages::kNoWorksheets);
  for (const std::string_view sheet : sheets) {
    // Each sheet is parsed whole into a string before its header is appended, and Append adds no
    // line feed after it, unlike Add.
    ASSIGN_OR_RETURN(const std::string text,
                     builder.ParseMember(sheet, [&shared](ByteSource& member) {
                       return sheetText(member, shared);
                     }));
    RETURN_IF_ERROR(builder.AddHeader(sheet));
    RETURN_IF_ERROR(builder.Append(text));
  }
  return builder.Take();
}

qb::Result<std::string> PresentationText(TextBuilder builder) {
  const std::vector<std::string_view> slides = NumberedMembers(builder, kSlidePrefix);
  if (slides.empty()) return Fail(messages::kNoSlides);
  for (const std::string_view slide : slides) {
    RETURN_IF_ERROR(builder.AddHeader(slide));
    RETURN_IF_ERROR(builder.Add(slide));
  }
  return builder.Take();
}

}  // namespace

// OpenChecked runs for every extension, so the limits and archive errors apply even to an unknown
// extension, which then yields an empty text.
qb::Result<std::string> archiveText(std::string_view extension, std::string_view data) {
  ASSIGN_OR_RETURN(const CheckedArchive archive, OpenChecked(data));
  if (extension == ".zip") return Listing(archive);
  TextBuilder builder(archive);
  // All three OpenDocument kinds keep their text in content.xml.
  if (extension == ".odt" || extension == ".ods" || extension == ".odp") {
    RETURN_IF_ERROR(builder.Add(kOdfContent));
    return builder.Take();
  }
  if (extension == ".docx" || extension == ".docm") return WordText(std::move(builder));
  if (extension == ".epub") return BookText(std::move(builder));
  if (extension == ".xlsx" || extension == ".xlsm") return WorkbookText(std::move(builder));
  if (extension == ".pptx" || extension == ".pptm") return PresentationText(std::move(builder));
  return std::string();
}

// For "xl/worksheets/sheet-3.xml": last element "sheet-3.xml", suffix removed to "sheet-3",
// letters stripped to "-3", parsed as -3. Only a-z is stripped, so "slideX" keeps "X" and gives 0,
// and "sheet1.xml.rels" keeps ".xml.rels" after "1" and gives 0.
std::int64_t number(std::string_view name) {
  std::string_view digits = LastElement(name);
  if (digits.ends_with(kXmlSuffix)) digits.remove_suffix(kXmlSuffix.size());
  const std::size_t first = digits.find_first_not_of("abcdefghijklmnopqrstuvwxyz");
  digits.remove_prefix(first == std::string_view::npos ? digits.size() : first);
  return ParseDecimal(digits).value_or(0);
}

}  // namespace qb::preview
