/*
 * Checks JSON text for a compact canonical form (no whitespace, strictly ascending keys, only the
 * escapes the writer makes) and takes such text apart. CanonicalCheck validates in one pass with a
 * moving cursor, while StringEnd and ValueEnd only find boundaries and assume the text is already
 * in that form. CanonicalMembers walks an object's members with those scanners, and
 * AppendSplicedObject uses them to copy an object with members dropped or added in key order. Keys
 * are compared by their decoded bytes, decoding only when a backslash is present.
 */
#include "base/json/canonical_text.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/utf8.h"

namespace qb::json {
namespace {

// Bytes a string holds as they are: printable ASCII but the quote and the
// backslash. Everything else ends a run of them.
struct PlainBytes {
  // Indexed by byte value; entries 0x20 to 0x7F are true except for the quote and the backslash,
  // and all others stay false from the value-initialisation.
  bool plain[256];
  constexpr PlainBytes() : plain() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
// Built at compile time, so the table needs no run-time setup.
constexpr PlainBytes kPlain;

bool IsPlain(char c) { return kPlain.plain[static_cast<unsigned char>(c)]; }

// Just past the closing quote of the string whose opening quote is at `at`:
// the first quote after it not escaped by an odd run of backslashes.
size_t StringEnd(std::string_view text, size_t at) {
  // Each step jumps to the next quote with memchr; an unterminated string ends at the text's end.
  for (size_t i = at + 1; i < text.size();) {
    const void* quote = std::memchr(text.data() + i, '"', text.size() - i);
    if (quote == nullptr) break;
    const size_t q = static_cast<size_t>(static_cast<const char*>(quote) - text.data());
    size_t backslashes = 0;
    while (q - backslashes > at + 1 && text[q - backslashes - 1] == '\\') ++backslashes;
    // Backslashes are counted back no further than just after the opening quote. For "a\"b" the
    // first inner quote has one backslash and is skipped; the next has none and ends the string.
    if (backslashes % 2 == 0) return q + 1;
    i = q + 1;
  }
  return text.size();
}

// Just past the value that begins at `at`.
size_t ValueEnd(std::string_view text, size_t at) {
  if (text[at] == '"') return StringEnd(text, at);
  // Scalars end at the next comma or closing bracket, which holds only because compact text has no
  // whitespace.
  if (text[at] != '{' && text[at] != '[') {
    // A number, true, false or null: a few characters, where a plain loop
    // beats a library search that calls memchr once per character.
    size_t end = at;
    while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']') ++end;
    return end;
  }
  // Strings are skipped whole, so brackets inside them never change the depth.
  size_t depth = 0;
  for (size_t i = at; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      i = StringEnd(text, i);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return text.size();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at `at`, or -1.
int32_t Hex4(std::string_view text, size_t at) {
  // Either letter case is accepted here; lower case is enforced by Escape, not by this function.
  if (at + 4 > text.size()) return -1;
  int32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int d = HexDigit(text[at + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The decoded bytes of a key as written (without quotes).
std::string DecodedKey(std::string_view written) {
  std::string out;
  // AppendStringContent drops the first and last bytes, so the key is wrapped in quotes first.
  AppendStringContent("\"" + std::string(written) + "\"", out);
  return out;
}

// Compares a key as written with a key's bytes, by the decoded bytes.
int CompareKey(std::string_view written, std::string_view key) {
  // Without a backslash the written bytes are already the decoded bytes, so no copy is made.
  if (written.find('\\') == std::string_view::npos) return written.compare(key);
  return std::string_view(DecodedKey(written)).compare(key);
}

// Checks a value for the canonical form, moving along the text.
class CanonicalCheck {
 public:
  CanonicalCheck(std::string_view text, size_t max_depth) : text_(text), max_depth_(max_depth) {}

  bool Value(size_t depth) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '"': return String();
      // The limit counts nesting levels: with max_depth 1 an array at the top passes, but an array
      // inside it reaches Value(1) and fails because 1 < 1 is false.
      case '{': return depth < max_depth_ && Object(depth + 1);
      case '[': return depth < max_depth_ && Array(depth + 1);
      case 't': return Word("true");
      case 'f': return Word("false");
      case 'n': return Word("null");
      default: return Number();
    }
  }
  size_t at() const { return at_; }

 private:
  bool Take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // True only when at least one digit was consumed.
  bool Digits() {
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  // The JSON number grammar; the text is kept exactly, so any such text is
  // its own canonical form.
  bool Number() {
    Take('-');
    if (Take('0')) {
      // A leading zero stands alone.
    } else if (at_ >= text_.size() || text_[at_] < '1' || text_[at_] > '9' || !Digits()) {
      return false;
    }
    // A fraction needs digits after the point, so "1." fails; an exponent may have one sign.
    if (Take('.') && !Digits()) return false;
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    return true;
  }

  // The escapes the writer makes: the short ones, \u00xx in lower case for
  // the other control characters, and the two line separators.
  bool Escape() {
    if (at_ + 1 >= text_.size()) return false;
    switch (text_[at_ + 1]) {
      case '"':
      case '\\':
      case 'b':
      case 't':
      case 'n':
      case 'f':
      case 'r': at_ += 2; return true;
      case 'u': break;
      default: return false;
    }
    const std::string_view digits = text_.substr(at_ + 2, 4);
    if (digits.size() != 4) return false;
    bool made = digits == "2028" || digits == "2029";
    if (digits.starts_with("00") && (digits[2] == '0' || digits[2] == '1') && HexDigit(digits[3]) >= 0 &&
        (digits[3] < 'A' || digits[3] > 'F')) {
      const int c = (digits[2] - '0') * 16 + HexDigit(digits[3]);
      made = c != '\b' && c != '\t' && c != '\n' && c != '\f' && c != '\r';
    }
    // The cursor moves past the six characters even when the escape is refused, since the false
    // result ends the whole check anyway.
    at_ += 6;
    return made;
  }

  bool String() {
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (IsPlain(c)) {
        ++at_;
      } else if (c == '"') {
        ++at_;
        return true;
      } else if (c == '\\') {
        if (!Escape()) return false;
      } else if (static_cast<unsigned char>(c) < 0x80) {
        return false;  // a control character
      } else {
        const Utf8Rune rune = DecodeUtf8(text_.substr(at_));
        // A byte at or above 0x80 that decodes with size 1 is refused. Raw U+2028 and U+2029 are
        // refused because the writer escapes them.
        if (rune.size == 1 || rune.code_point == 0x2028 || rune.code_point == 0x2029) return false;
        at_ += rune.size;
      }
    }
    return false;
  }

  bool Object(size_t depth) {
    ++at_;
    if (Take('}')) return true;
    std::string_view previous;
    for (bool first = true;; first = false) {
      const size_t key_at = at_;
      if (at_ >= text_.size() || text_[at_] != '"' || !String()) return false;
      // The key view is the raw written text between the quotes, escapes included.
      const std::string_view key = text_.substr(key_at + 1, at_ - key_at - 2);
      // The order is strict, so a repeated key is refused as well.
      if (!first && !Ascending(previous, key)) return false;
      previous = key;
      if (!Take(':') || !Value(depth)) return false;
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }

  static bool Ascending(std::string_view before, std::string_view after) {
    if (before.find('\\') == std::string_view::npos && after.find('\\') == std::string_view::npos) {
      // Plain byte order, so "B" sorts before "a".
      return before < after;
    }
    return DecodedKey(before) < DecodedKey(after);
  }

  bool Array(size_t depth) {
    ++at_;
    if (Take(']')) return true;
    for (;;) {
      if (!Value(depth)) return false;
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  std::string_view text_;
  size_t max_depth_;
  size_t at_ = 0;
};

}  // namespace

// Guards the read of text[at] in ValueEnd; at or past the end it gives the text's size.
size_t CompactValueEnd(std::string_view text, size_t at) { return at < text.size() ? ValueEnd(text, at) : text.size(); }

bool CanonicalMembers::Next(MemberText& member) {
  if (at_ >= text_.size() || text_[at_] != '"') return false;
  const size_t key_end = StringEnd(text_, at_);
  // The value starts one past the key's closing quote, skipping the colon.
  const size_t end = key_end < text_.size() ? ValueEnd(text_, key_end + 1) : text_.size();
  member.key = text_.substr(at_ + 1, key_end - at_ - 2);
  member.value = text_.substr(key_end + 1, end - key_end - 1);
  member.whole = text_.substr(at_, end - at_);
  // One comma after the value is skipped, so the next call starts at the following key.
  at_ = end + (end < text_.size() && text_[end] == ',' ? 1 : 0);
  return true;
}

void AppendStringContent(std::string_view written, std::string& out) {
  // The first and last bytes are taken to be the quotes and are not examined.
  const std::string_view content = written.substr(1, written.size() - 2);
  for (size_t i = 0; i < content.size();) {
    const size_t escape = content.find('\\', i);
    out.append(content.substr(i, escape - i));
    // A lone backslash at the very end adds nothing and stops the decoding.
    if (escape == std::string_view::npos || escape + 1 >= content.size()) return;
    i = escape + 2;
    switch (content[escape + 1]) {
      case 'b': out += '\b'; continue;
      case 't': out += '\t'; continue;
      case 'n': out += '\n'; continue;
      case 'f': out += '\f'; continue;
      case 'r': out += '\r'; continue;
      case 'u': break;
      default: out += content[escape + 1]; continue;
    }
    int32_t code = Hex4(content, escape + 2);
    i = escape + 6;
    if (code >= 0xD800 && code < 0xDC00 && content.substr(i, 2) == "\\u") {
      const int32_t low = Hex4(content, i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      }
    }
    // Bad hex digits give -1 from Hex4, which is written as the replacement character.
    AppendUtf8(out, code < 0 ? kReplacementChar : static_cast<char32_t>(code));
  }
}

std::optional<size_t> CanonicalValueLength(std::string_view text, size_t max_depth) {
  CanonicalCheck check(text, max_depth);
  if (!check.Value(0)) return std::nullopt;
  // The length read up to the end of the first value; any text after it is left to the caller.
  return check.at();
}

void AppendSplicedObject(std::string& out, std::string_view object, std::span<const std::string_view> removed,
                         std::span<const SplicedMember> added) {
  out += '{';
  bool first = true;
  // std::exchange hands back the old flag, so a comma goes before every member except the first.
  auto separate = [&] {
    if (!std::exchange(first, false)) out += ',';
  };
  auto put_added = [&](const SplicedMember& member) {
    separate();
    out += '"';
    out += member.key;
    out += "\":";
    out += member.value;
  };
  size_t next = 0;
  CanonicalMembers members(object);
  for (MemberText member; members.Next(member);) {
    // Starting at 1 keeps the member when all added members have already been written.
    int order = 1;
    // Added members whose keys sort at or before this member's decoded key are written first, so
    // `added` must be in ascending key order. With {"a":1,"c":3} and added b:2, c:9, "a" is kept,
    // then b and c:9 are written before "c", and the old "c" is dropped.
    while (next < added.size() && (order = CompareKey(member.key, added[next].key)) >= 0) {
      put_added(added[next++]);
      if (order == 0) break;
    }
    // A member is also dropped when its key matches any entry of `removed`.
    const bool dropped = order == 0 || std::any_of(removed.begin(), removed.end(), [&](std::string_view key) {
                           return CompareKey(member.key, key) == 0;
                         });
    if (dropped) continue;
    separate();
    out += member.whole;
  }
  while (next < added.size()) put_added(added[next++]);
  out += '}';
}

}  // namespace qb::json
