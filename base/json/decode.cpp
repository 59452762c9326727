/*
 * Reads typed members out of decoded JSON objects. Fields holds a pointer to an object, or to a
 * shared empty one when the value is null, and each Get overload finds the key through Raw, leaves
 * the target alone when it is absent or null, fails with the WrongType message on a kind mismatch,
 * and otherwise assigns it. TakeMember moves a member out of a mutable object instead of copying
 * it. ParseInt64 does the int64 reading and is also used on its own.
 */
#include "base/json/decode.h"

#include <charconv>

namespace qb::json {
namespace {

// The target for Fields made from a null value, so a null record reads like an empty one; it lives
// as long as the program, which meets Fields's need for its object to outlive it.
const Object kEmptyObject;

}  // namespace

// Gives, for example, "json: cannot unmarshal string into field n of type int64".
Error WrongType(const Value& v, std::string_view key, std::string_view want) {
  return Error::Msg("json: cannot unmarshal " + std::string(TypeName(v)) + " into field " +
                    std::string(key) + " of type " + std::string(want));
}

// The moved-out member stays in the object in its moved-from state, so callers should not read it
// there afterwards.
Result<Value> TakeMember(Value& object, std::string_view key, Type want) {
  Value* member = object.Find(key);
  if (member == nullptr || member->is_null()) return Value();
  if (member->type() != want) {
    // Only kArray and kObject get their own name in the message; any other wanted type is reported
    // as "value".
    return Fail(WrongType(*member, key, want == Type::kArray ? "array" : want == Type::kObject ? "object" : "value"));
  }
  return std::move(*member);
}

// Both object kinds report as "object"; the return after the switch covers values outside the
// enumerators.
std::string_view TypeName(const Value& v) {
  switch (v.type()) {
    case Type::kNull: return "null";
    case Type::kBool: return "bool";
    case Type::kNumber: return "number";
    case Type::kString: return "string";
    case Type::kArray: return "array";
    case Type::kObject:
    case Type::kRecord: return "object";
  }
  return "value";
}

// from_chars must consume the whole text, so "1.0" stops at '.' and fails; "9223372036854775808"
// gives result_out_of_range and fails, while "-9223372036854775808" gives INT64_MIN.
Result<int64_t> ParseInt64(std::string_view text) {
  int64_t out = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (ec != std::errc() || ptr != end || text.empty()) {
    return Fail("json: number " + std::string(text) + " is not a 64-bit integer");
  }
  return out;
}

// The Fields points into v, so v must outlive it.
Result<Fields> Fields::Of(const Value& v) {
  if (v.is_null()) return Fields(&kEmptyObject);
  if (!v.is_object()) return Fail("json: cannot unmarshal " + std::string(TypeName(v)) + " into an object");
  return Fields(&v.as_object());
}

const Value* Fields::Raw(std::string_view key) const {
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &it->second;
}

Status Fields::Get(std::string_view key, std::string& out) const {
  const Value* v = Raw(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return Fail(WrongType(*v, key, "string"));
  out = v->as_string();
  return {};
}

Status Fields::Get(std::string_view key, bool& out) const {
  const Value* v = Raw(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_bool()) return Fail(WrongType(*v, key, "bool"));
  out = v->as_bool();
  return {};
}

// Only plain integer text passes, so "1e3" and "42.0" are refused as the wrong type even though
// they are whole numbers.
Status Fields::Get(std::string_view key, int64_t& out) const {
  const Value* v = Raw(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_number()) return Fail(WrongType(*v, key, "int64"));
  auto parsed = ParseInt64(v->as_number().text);
  if (!parsed) return Fail(WrongType(*v, key, "int64"));
  out = *parsed;
  return {};
}

// Null elements become empty strings; out is replaced only after every element has been checked,
// so a failure leaves it untouched.
Status Fields::Get(std::string_view key, std::vector<std::string>& out) const {
  const Value* v = Raw(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) return Fail(WrongType(*v, key, "[]string"));
  std::vector<std::string> items;
  items.reserve(v->as_array().size());
  for (const Value& e : v->as_array()) {
    if (e.is_null()) {
      items.emplace_back();
      continue;
    }
    if (!e.is_string()) return Fail(WrongType(e, key, "string"));
    items.push_back(e.as_string());
  }
  out = std::move(items);
  return {};
}

Status Fields::Get(std::string_view key, Object& out) const {
  const Value* v = Raw(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_object()) return Fail(WrongType(*v, key, "object"));
  out = v->as_object();
  return {};
}

// Unlike the other overloads, a null member is copied into out; only an absent one leaves it
// unchanged.
Status Fields::Get(std::string_view key, Value& out) const {
  const Value* v = Raw(key);
  if (v == nullptr) return {};
  out = *v;
  return {};
}

}  // namespace qb::json
