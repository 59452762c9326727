/*
 * Maps a file name's extension to a Kind through a fixed table and, for text, archive documents
 * and RTF, runs the matching extractor on the bytes. Document sets the kind before any extraction,
 * so a failed extractor still leaves the kind in place. Keep then either moves the text into the
 * field chosen for that kind or records the error in status, leaving the text empty. Other kinds
 * return with status as constructed and no text.
 */
#include "preview/document.h"

#include <algorithm>
#include <array>
#include <utility>

#include "preview/archive.h"
#include "preview/decode_text.h"
#include "preview/rtf.h"

namespace qb::preview {
namespace {

struct KindExtension {
  std::string_view extension;
  Kind kind;
};

// Entries are lower-case and include the dot, the form Extension returns; each extension appears
// once, so the linear search finds at most one match.
constexpr auto kExtensions = std::to_array<KindExtension>({
    {".c", Kind::kText},         {".h", Kind::kText},         {".cs", Kind::kText},
    {".go", Kind::kText},        {".js", Kind::kText},        {".kt", Kind::kText},
    {".md", Kind::kText},        {".py", Kind::kText},        {".rs", Kind::kText},
    {".sh", Kind::kText},        {".ts", Kind::kText},        {".cpp", Kind::kText},
    {".css", Kind::kText},       {".csv", Kind::kText},       {".htm", Kind::kText},
    {".ini", Kind::kText},       {".jsx", Kind::kText},       {".log", Kind::kText},
    {".ps1", Kind::kText},       {".sql", Kind::kText},       {".svg", Kind::kText},
    {".tsv", Kind::kText},       {".tsx", Kind::kText},       {".txt", Kind::kText},
    {".vue", Kind::kText},       {".xml", Kind::kText},       {".yml", Kind::kText},
    {".html", Kind::kText},      {".java", Kind::kText},      {".json", Kind::kText},
    {".toml", Kind::kText},      {".yaml", Kind::kText},      {".jsonl", Kind::kText},
    {".swift", Kind::kText},     {".svelte", Kind::kText},    {".markdown", Kind::kText},
    {".docx", Kind::kDocument},  {".docm", Kind::kDocument},  {".xlsx", Kind::kDocument},
    {".xlsm", Kind::kDocument},  {".pptx", Kind::kDocument},  {".pptm", Kind::kDocument},
    {".odt", Kind::kDocument},   {".ods", Kind::kDocument},   {".odp", Kind::kDocument},
    {".epub", Kind::kDocument},  {".zip", Kind::kDocument},   {".rtf", Kind::kRtf},
    {".pdf", Kind::kPdf},        {".bmp", Kind::kImage},      {".gif", Kind::kImage},
    {".ico", Kind::kImage},      {".jpg", Kind::kImage},      {".jpeg", Kind::kImage},
    {".png", Kind::kImage},      {".tif", Kind::kImage},      {".tiff", Kind::kImage},
    {".webp", Kind::kImage},     {".heic", Kind::kImage},     {".aac", Kind::kMedia},
    {".avi", Kind::kMedia},      {".flac", Kind::kMedia},     {".m4a", Kind::kMedia},
    {".m4v", Kind::kMedia},      {".mov", Kind::kMedia},      {".mp3", Kind::kMedia},
    {".mp4", Kind::kMedia},      {".ogg", Kind::kMedia},      {".wav", Kind::kMedia},
    {".webm", Kind::kMedia},
});

// The empty string Extension gives for a name without a dot matches no entry, so it yields
// kUnsupported.
Kind KindOf(std::string_view extension) {
  const auto* found = std::ranges::find(kExtensions, extension, &KindExtension::extension);
  return found == kExtensions.end() ? Kind::kUnsupported : found->kind;
}

// The lower-cased extension of the last element of a '/'-separated file
// name, dot included ("notes.TXT" -> ".txt"); empty when it has no dot.
std::string Extension(std::string_view name) {
  // When there is no '/', rfind gives npos, which wraps to 0 when 1 is added, so the whole name is
  // used; "dir/Read.Me.MarkDown" gives "Read.Me.MarkDown".
  const std::string_view last = name.substr(name.rfind('/') + 1);
  // The last dot wins, so "archive.tar.gz" gives ".gz", which is not in the table; "trailing."
  // gives ".", and ".txt" alone gives ".txt".
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(last.substr(dot));
  // Only ASCII letters are folded: every extension in the table is ASCII.
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

// Stores the extracted text, or the failure, in `preview`.
void Keep(qb::Result<std::string> extracted, std::string& field, DocumentPreview& preview) {
  // The result is taken by value so the text can be moved out; on failure `field` stays as it was,
  // which is empty at every call in Document.
  if (extracted) {
    field = std::move(*extracted);
  } else {
    preview.status = std::unexpected(std::move(extracted.error()));
  }
}

}  // namespace

// kUnsupported breaks out to the final return, which also covers any value outside the
// enumerators.
std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kText: return "text";
    case Kind::kDocument: return "document";
    case Kind::kRtf: return "rtf";
    case Kind::kPdf: return "pdf";
    case Kind::kImage: return "image";
    case Kind::kMedia: return "media";
    case Kind::kUnsupported: break;
  }
  return "unsupported";
}

// The lower-cased extension is computed once and passed on to archiveText as well as to KindOf.
DocumentPreview Document(std::string_view name, std::string_view data) {
  const std::string extension = Extension(name);
  // The kind is fixed here, before extraction, so a failure reported later leaves it set.
  DocumentPreview preview{.result = {.kind = KindOf(extension), .text = {}, .plain_text = {}},
                          .status = {}};
  switch (preview.result.kind) {
    case Kind::kText:
      Keep(decodeText(data), preview.result.text, preview);
      break;
    case Kind::kDocument:
      Keep(archiveText(extension, data), preview.result.text, preview);
      break;
    case Kind::kRtf:
      // RTF text goes to plain_text while text and archive documents fill text, so callers pick
      // the field by kind.
      Keep(rtfText(data), preview.result.plain_text, preview);
      break;
    // These kinds never read `data`, so any bytes are accepted and status stays as constructed.
    case Kind::kPdf:
    case Kind::kImage:
    case Kind::kMedia:
    case Kind::kUnsupported:
      break;
  }
  return preview;
}

}  // namespace qb::preview
