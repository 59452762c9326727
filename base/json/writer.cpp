#include "base/json/writer.h"

#include "base/json/reader.h"
#include "base/utf8.h"

namespace qb::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that never need escaping in either form, for the fast path.
struct PlainTable {
  // Value-initialised to false, so every byte below 0x20 and from 0x80 up leaves the fast path;
  // 0x7f stays plain.
  bool plain[256];
  constexpr PlainTable(bool html_safe) : plain() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
    plain[static_cast<int>('"')] = false;
    plain[static_cast<int>('\\')] = false;
    if (html_safe) {
      plain[static_cast<int>('<')] = false;
      plain[static_cast<int>('>')] = false;
      plain[static_cast<int>('&')] = false;
    }
  }
};
constexpr PlainTable kCanonicalPlain(false);
constexpr PlainTable kStandardPlain(true);

// A number text is JSON when it matches the JSON number grammar.
bool IsJsonNumber(const std::string& t) {
  // Rejects the non-finite markers and malformed text: "NaN" fails at the first character, "01"
  // ends with i at 1 of 2, and "1." and "1e" have no digits after the mark.
  size_t i = 0, n = t.size();
  if (i < n && t[i] == '-') ++i;
  if (i >= n) return false;
  if (t[i] == '0') {
    ++i;
  } else if (t[i] >= '1' && t[i] <= '9') {
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
  } else {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    size_t start = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == start) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t start = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == start) return false;
  }
  return i == n;
}

// Writes one value. Containers deeper than the reader's limit are refused,
// so nothing is ever written that cannot be read back; the limit also bounds
// the writer's own recursion.
class Writer {
 public:
  // `depth` is the number of containers already open around the value.
  Writer(std::string& out, const PlainTable& plain, size_t depth = 0)
      : out_(out), plain_(plain), depth_(depth) {}

  void WriteKey(std::string_view key) {
    WriteString(key);
    out_ += ':';
  }

  Status Write(const Value& v) {
    switch (v.type()) {
      case Type::kNull: out_ += "null"; return {};
      case Type::kBool: out_ += v.as_bool() ? "true" : "false"; return {};
      case Type::kNumber:
        if (!IsJsonNumber(v.as_number().text)) {
          return Fail("json: unsupported number " + v.as_number().text);
        }
        out_ += v.as_number().text;
        return {};
      case Type::kString: WriteString(v.as_string()); return {};
      default: break;
    }
    // Scalars never reach this check. Starting from depth 0, the 512th nested container opens with
    // depth_ at 511 and the 513th is refused.
    if (depth_ >= kMaxDepth) return Fail("json: nesting too deep");
    ++depth_;
    Status status = WriteContainer(v);
    --depth_;
    return status;
  }

 private:
  Status WriteContainer(const Value& v) {
    switch (v.type()) {
      case Type::kArray: {
        out_ += '[';
        bool first = true;
        for (const Value& e : v.as_array()) {
          if (!first) out_ += ',';
          first = false;
          RETURN_IF_ERROR(Write(e));
        }
        out_ += ']';
        return {};
      }
      case Type::kObject: return WriteMembers(v.as_object());
      case Type::kRecord: return WriteMembers(v.as_record());
      default: return {};
    }
  }

  template <typename Members>
  Status WriteMembers(const Members& members) {
    out_ += '{';
    bool first = true;
    for (const auto& [key, value] : members) {
      if (!first) out_ += ',';
      first = false;
      WriteString(key);
      out_ += ':';
      RETURN_IF_ERROR(Write(value));
    }
    out_ += '}';
    return {};
  }

  void WriteString(std::string_view s) {
    out_ += '"';
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
      size_t run = i;
      while (run < n && plain_.plain[bytes[run]]) ++run;
      out_.append(s.substr(i, run - i));
      i = run;
      if (i >= n) break;
      const unsigned char c = bytes[i];
      if (c < 0x80) {
        EscapeAscii(c);
        ++i;
        continue;
      }
      const Utf8Rune rune = DecodeUtf8(s.substr(i));
      // A byte from 0x80 up decoded as a single byte cannot be valid UTF-8, since valid sequences
      // there are at least two bytes long.
      if (rune.size == 1) {
        out_ += "\\ufffd";
      } else if (rune.code_point == 0x2028 || rune.code_point == 0x2029) {
        out_ += rune.code_point == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out_.append(s.substr(i, rune.size));
      }
      i += rune.size;
    }
    out_ += '"';
  }

  void EscapeAscii(unsigned char c) {
    switch (c) {
      case '"': out_ += "\\\""; return;
      case '\\': out_ += "\\\\"; return;
      case '\b': out_ += "\\b"; return;
      case '\t': out_ += "\\t"; return;
      case '\n': out_ += "\\n"; return;
      case '\f': out_ += "\\f"; return;
      case '\r': out_ += "\\r"; return;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xF];
    }
  }

  std::string& out_;
  const PlainTable& plain_;
  size_t depth_;
};

Result<std::string> MarshalWith(const Value& v, const PlainTable& plain) {
  std::string out;
  Writer writer(out, plain);
  RETURN_IF_ERROR(writer.Write(v));
  return out;
}

}  // namespace

Result<std::string> Marshal(const Value& v) { return MarshalWith(v, kCanonicalPlain); }

Result<std::string> MarshalStandard(const Value& v) { return MarshalWith(v, kStandardPlain); }

Status RecordWriter::Field(std::string_view key, const Value& v) {
  // The record itself is the one container around its members.
  if (!first_) out_ += ',';
  first_ = false;
  return AppendMember(out_, key, v, 1);
}

void RecordWriter::Key(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  // Writes only the key and colon; the value must follow, e.g. through AppendValue with depth 1.
  AppendKey(out_, key);
}

// On failure, out already holds the key and whatever part of the value came before the failing
// element, so the caller must discard it.
Status AppendMember(std::string& out, std::string_view key, const Value& v, size_t depth) {
  Writer writer(out, kCanonicalPlain, depth);
  writer.WriteKey(key);
  return writer.Write(v);
}

// The depth given here is never checked, since WriteKey writes no container.
void AppendKey(std::string& out, std::string_view key) { Writer(out, kCanonicalPlain, 1).WriteKey(key); }

Status AppendValue(std::string& out, const Value& v, size_t depth) {
  return Writer(out, kCanonicalPlain, depth).Write(v);
}

}  // namespace qb::json
