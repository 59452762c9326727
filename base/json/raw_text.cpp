#include "base/json/raw_text.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "base/utf8.h"

namespace qb::json {
namespace {

// Notes where the value of one top-level member begins and ends: from the
// end of its key to the end of the value's last event.
class MemberSpan : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MemberSpan> {
 public:
  MemberSpan(const rapidjson::MemoryStream& stream, std::string_view key) : stream_(stream), key_(key) {}

  bool Default() { return ValueEnded(); }
  bool StartObject() { return Open(); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(); }
  bool EndArray(rapidjson::SizeType) { return Close(); }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (depth_ == 1 && std::string_view(s, n) == key_) {
      in_member_ = true;
      begin_ = stream_.Tell();
    }
    return true;
  }

  bool found() const { return found_; }
  size_t begin() const { return found_begin_; }
  size_t end() const { return found_end_; }

 private:
  bool Open() {
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return ValueEnded();
  }
  bool ValueEnded() {
    if (in_member_ && depth_ == 1) {
      found_ = true;
      found_begin_ = begin_;
      found_end_ = stream_.Tell();
      in_member_ = false;
    }
    return true;
  }

  const rapidjson::MemoryStream& stream_;
  std::string_view key_;
  int depth_ = 0;
  bool in_member_ = false;
  size_t begin_ = 0;
  bool found_ = false;
  size_t found_begin_ = 0;
  size_t found_end_ = 0;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Appends one character of a string's content in its standard form.
size_t AppendStringByte(std::string_view text, size_t i, std::string& out) {
  switch (text[i]) {
    case '<': out += "\\u003c"; return 1;
    case '>': out += "\\u003e"; return 1;
    case '&': out += "\\u0026"; return 1;
    default: break;
  }
  if (static_cast<unsigned char>(text[i]) < 0x80) {
    out += text[i];
    return 1;
  }
  const Utf8Rune rune = DecodeUtf8(text.substr(i));
  if (rune.code_point == 0x2028 || rune.code_point == 0x2029) {
    out += rune.code_point == 0x2028 ? "\\u2028" : "\\u2029";
  } else if (rune.code_point == kReplacementChar && rune.size == 1) {
    out += "\\ufffd";
  } else {
    out.append(text.substr(i, rune.size));
  }
  return rune.size;
}

}  // namespace

std::optional<std::string_view> RawMember(std::string_view text, std::string_view key) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  MemberSpan span(stream, key);
  // The recursive parser reports the end of a container after taking its
  // closing bracket (the iterative one before), which the span relies on.
  // Its depth is bounded: Parse has accepted the text with its depth limit.
  reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, span);
  if (!span.found()) return std::nullopt;
  std::string_view raw = text.substr(span.begin(), span.end() - span.begin());
  // The span starts right after the key: drop the colon and white space.
  while (!raw.empty() && (IsSpace(raw.front()) || raw.front() == ':')) raw.remove_prefix(1);
  while (!raw.empty() && IsSpace(raw.back())) raw.remove_suffix(1);
  return raw;
}

std::string CompactStandard(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!in_string) {
      if (!IsSpace(c)) out += c;
      in_string = c == '"';
      ++i;
    } else if (c == '\\') {
      out.append(text.substr(i, 2));
      i += 2;
    } else if (c == '"') {
      out += c;
      in_string = false;
      ++i;
    } else {
      i += AppendStringByte(text, i, out);
    }
  }
  return out;
}

}  // namespace qb::json
