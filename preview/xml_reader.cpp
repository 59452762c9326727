#include "preview/xml_reader.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace qb::preview {
namespace {

// Separates namespace and local name in the names expat reports; no XML
// name can contain it.
constexpr char kNamespaceSeparator = '\n';

// The bytes the source fills into expat's own buffer at a time: small enough
// to stay in the processor's cache between inflating and parsing, and to
// spare a buffer as large as the document.
constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kLargestBlock = 1 << 30;

std::string_view LocalName(const char* name) {
  const std::string_view full(name);
  const std::size_t separator = full.rfind(kNamespaceSeparator);
  return separator == std::string_view::npos ? full : full.substr(separator + 1);
}

bool IsUtf8Name(std::string_view encoding) {
  constexpr std::string_view kUtf8 = "utf-8";
  if (encoding.size() != kUtf8.size()) return false;
  for (std::size_t i = 0; i < encoding.size(); ++i) {
    char c = encoding[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUtf8[i]) return false;
  }
  return true;
}

// Naming UTF-8 when creating the parser makes expat read the bytes as UTF-8
// whatever the document declares, and the declaration handler refuses any
// other name; only a UTF-16 byte order mark would still switch expat over.
bool IsUtf16(std::string_view start) {
  return start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF");
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

// The state one parse shares with expat's callbacks.
class Session {
 public:
  Session(XML_Parser parser, XmlHandler& handler) : parser_(parser), handler_(handler) {}

  qb::Status Run(ByteSource& source) {
    XML_SetUserData(parser_, this);
    XML_SetXmlDeclHandler(parser_, &Session::OnDeclaration);
    XML_SetEntityDeclHandler(parser_, &Session::OnEntityDeclaration);
    XML_SetSkippedEntityHandler(parser_, &Session::OnSkippedEntity);
    XML_SetElementHandler(parser_, &Session::OnStart, &Session::OnEnd);
    XML_SetCharacterDataHandler(parser_, &Session::OnText);
    std::size_t block = kBlock;
    for (bool first = true;; first = false) {
      void* buffer = XML_GetBuffer(parser_, static_cast<int>(block));
      if (buffer == nullptr) return Fail(handler_.MalformedMessage());
      const std::span<char> into(static_cast<char*>(buffer), block);
      ASSIGN_OR_RETURN(const std::size_t count, source.Read(into));
      if (first && IsUtf16(std::string_view(into.data(), count))) {
        return Fail(handler_.MalformedMessage());
      }
      const bool last = count < block;
      const std::uint64_t tokens_before = tokens_;
      if (XML_ParseBuffer(parser_, static_cast<int>(count), last ? XML_TRUE : XML_FALSE) !=
          XML_STATUS_OK) {
        if (failure_) return std::unexpected(std::move(*failure_));
        return Fail(handler_.MalformedMessage());
      }
      if (last) return {};
      // Expat scans a token that a block leaves unfinished again from its
      // start with the next block. Doubling the block while none completes
      // keeps a huge tag or comment from costing time quadratic in its size.
      block = tokens_ == tokens_before ? std::min(block * 2, kLargestBlock) : kBlock;
    }
  }

 private:
  static Session& Of(void* user_data) { return *static_cast<Session*>(user_data); }

  // Ends the parse with `status` if it failed. Expat may deliver a token or
  // two after being stopped; those reach nobody.
  void Check(qb::Status status) {
    if (status || failure_) return;
    failure_ = std::move(status.error());
    XML_StopParser(parser_, XML_FALSE);
  }

  void Refuse() { Check(Fail(handler_.MalformedMessage())); }

  static void XMLCALL OnDeclaration(void* user_data, const XML_Char*, const XML_Char* encoding,
                                    int) {
    if (encoding != nullptr && !IsUtf8Name(encoding)) Of(user_data).Refuse();
  }

  // Refusing every declaration leaves no entity but the predefined ones, so
  // nothing can be expanded beyond the bytes of the document.
  static void XMLCALL OnEntityDeclaration(void* user_data, const XML_Char*, int, const XML_Char*,
                                          int, const XML_Char*, const XML_Char*, const XML_Char*,
                                          const XML_Char*) {
    Of(user_data).Refuse();
  }

  // Expat skips, instead of refusing, an undeclared entity when the document
  // names an external DTD it does not read.
  static void XMLCALL OnSkippedEntity(void* user_data, const XML_Char*, int) {
    Of(user_data).Refuse();
  }

  static void XMLCALL OnStart(void* user_data, const XML_Char* name, const XML_Char** attributes) {
    Session& session = Of(user_data);
    if (session.failure_) return;
    ++session.tokens_;
    session.Check(session.handler_.StartElement(LocalName(name), XmlAttributes(attributes)));
  }

  static void XMLCALL OnEnd(void* user_data, const XML_Char* name) {
    Session& session = Of(user_data);
    if (session.failure_) return;
    ++session.tokens_;
    session.Check(session.handler_.EndElement(LocalName(name)));
  }

  static void XMLCALL OnText(void* user_data, const XML_Char* text, int length) {
    Session& session = Of(user_data);
    if (session.failure_) return;
    ++session.tokens_;
    session.Check(
        session.handler_.Text(std::string_view(text, static_cast<std::size_t>(length))));
  }

  XML_Parser parser_;
  XmlHandler& handler_;
  std::optional<qb::Error> failure_;
  std::uint64_t tokens_ = 0;  // elements and texts handed over so far
};

}  // namespace

std::string_view XmlAttributes::Find(std::string_view local_name) const {
  for (const char** pair = pairs_; *pair != nullptr; pair += 2) {
    if (LocalName(pair[0]) == local_name) return pair[1];
  }
  return {};
}

qb::Status ReadXml(ByteSource& source, XmlHandler& handler) {
  Parser parser(XML_ParserCreateNS("UTF-8", kNamespaceSeparator));
  if (!parser) return Fail("cannot create XML parser");
  return Session(parser.get(), handler).Run(source);
}

}  // namespace qb::preview
