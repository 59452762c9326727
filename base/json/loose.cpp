/*
 * Lenient accessors for JSON of no fixed shape: each takes a member pointer that may be null and
 * falls back to an empty string, 0 or an empty list when the member is missing or of another kind.
 * Number text goes through IntegerText, and numbers flagged binary go through TruncateDouble; both
 * clamp to the int64 range. clone is the only one that can fail, when the writer refuses the
 * value.
 */
#include "base/json/loose.h"

#include <charconv>
#include <limits>

#include "base/json/reader.h"
#include "base/json/writer.h"

namespace qb {
namespace {

// Truncates toward zero: 2.9 gives 2 and -2.9 gives -2. The literal 9223372036854775807.0 rounds
// to 2^63 as a double, so any value at or beyond it clamps to max instead of reaching the cast.
int64_t TruncateDouble(const std::string& text) {
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace

std::string str(const json::Value* v) { return v != nullptr && v->is_string() ? v->as_string() : std::string(); }

int64_t integer(const json::Value* v) {
  if (v == nullptr || !v->is_number()) return 0;
  const std::string& text = v->as_number().text;
  // Numbers held as doubles take the truncating path, so 2.9 gives 2 instead of failing the
  // plain-integer check below.
  if (v->as_number().binary) return TruncateDouble(text);
  return IntegerText(text);
}

int64_t IntegerText(std::string_view text) {
  // Digits are checked first because from_chars would stop at '.' and return 1 for "1.5"; with the
  // check, "1.5", "1e3", "+5" and a lone "-" give 0.
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;  // fraction or exponent: not a plain integer
  }
  int64_t out = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Out of range clamps by sign: "99999999999999999999" gives INT64_MAX and its negative gives
  // INT64_MIN.
  if (ec == std::errc::result_out_of_range) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return ec == std::errc() ? out : 0;
}

std::vector<json::Value> objects(const json::Value* v) {
  std::vector<json::Value> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const json::Value& e : v->as_array()) {
    if (e.is_object()) out.push_back(e);
  }
  return out;
}

std::vector<std::string> stringsList(const json::Value* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const json::Value& e : v->as_array()) {
    if (e.is_string()) out.push_back(e.as_string());
  }
  return out;
}

bool validID(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<json::Value> clone(const json::Value& v) {
  // Fails when Marshal refuses the value, such as NaN, infinity or too deep a nesting; the writer
  // makes a single value, so kFirstValue reads all of it.
  ASSIGN_OR_RETURN(std::string text, json::Marshal(v));
  return json::Parse(text, json::ReadMode::kFirstValue);
}

}  // namespace qb
