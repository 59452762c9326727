/*
 * Implements the out-of-line parts of Value. A finite double becomes the shortest decimal text
 * that reads back to it. Tree-wide work (destruction, depth measurement and string wiping) runs on
 * an explicit heap stack instead of recursion, so deep nesting costs heap, not call stack. Members
 * are looked up and edited only on Object values; records and arrays are never searched.
 */
#include "base/json/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/secret.h"

namespace qb::json {
namespace {

// True only for a non-empty container, the one case whose destruction could recurse; scalars and
// empty containers are dropped directly.
bool HasChildren(const Value& v) {
  switch (v.type()) {
    case Type::kArray: return !v.as_array().empty();
    case Type::kObject: return !v.as_object().empty();
    case Type::kRecord: return !v.as_record().empty();
    default: return false;
  }
}

}  // namespace

Value::Value(double v) {
  if (!std::isfinite(v)) {
    // Kept as text the writers refuse: JSON has no spelling for it.
    data_ = Number{std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf")};
    return;
  }
  // Plain decimal between 1e-6 and 1e21, exponent form outside, always the
  // shortest text that reads back to the same double.
  const double magnitude = std::fabs(v);
  char buf[64];
  // Zero and magnitudes in range take fixed form, e.g. 0.5 gives "0.5"; 1e21 falls outside and
  // takes scientific form, "1e+21".
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    data_ = Number{std::string(buf, res.ptr), true};
    return;
  }
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string text(buf, res.ptr);
  // "1e-07" becomes "1e-7": the exponent carries no leading zero.
  const size_t e = text.find('e');
  // Skips the 'e' and the sign that scientific output always writes; for "1e-07" index 3 is '0'
  // and is erased. The digits + 1 bound keeps at least one exponent digit.
  size_t digits = e + 2;
  while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  data_ = Number{std::move(text), true};
}

Value::~Value() {
  if (!HasChildren(*this)) return;
  // Move nested containers onto a heap stack and drop them one by one, so
  // the recursion of the members' destructors is never deeper than one.
  std::vector<Value> pending;
  // Each child that itself has children is moved onto pending, so this value's own members are
  // destroyed without descending into that subtree.
  auto take_children = [&pending](Value& v) {
    auto take = [&pending](Value& child) {
      if (HasChildren(child)) pending.push_back(std::move(child));
    };
    switch (v.type()) {
      case Type::kArray: for (Value& c : std::get<Array>(v.data_)) take(c); break;
      case Type::kObject: for (auto& [k, c] : std::get<Object>(v.data_)) take(c); break;
      case Type::kRecord: for (auto& [k, c] : std::get<Record>(v.data_)) take(c); break;
      default: break;
    }
  };
  take_children(*this);
  while (!pending.empty()) {
    // Each popped container gives up its children before it goes out of scope at the end of the
    // iteration, so every destructor call sees at most one level.
    Value v = std::move(pending.back());
    pending.pop_back();
    take_children(v);
  }
}

size_t NestingDepth(const Value& v) {
  size_t deepest = 0;
  // Each entry pairs a value with the containers from v down to it, itself included. For [[1]],
  // the outer array is 1, the inner 2, and the scalar at 3 is skipped, giving 2.
  std::vector<std::pair<const Value*, size_t>> pending{{&v, 1}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    switch (value->type()) {
      case Type::kArray:
        for (const Value& c : value->as_array()) pending.emplace_back(&c, depth + 1);
        break;
      case Type::kObject:
        for (const auto& [k, c] : value->as_object()) pending.emplace_back(&c, depth + 1);
        break;
      case Type::kRecord:
        for (const auto& [k, c] : value->as_record()) pending.emplace_back(&c, depth + 1);
        break;
      default: continue;  // scalars add no level
    }
    deepest = std::max(deepest, depth);
  }
  return deepest;
}

const Value* Value::Find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

Value* Value::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->Find(key));
}

Value& Value::Set(std::string key, Value v) {
  // Precondition: the value is null or already an object; any other type fails in as_object.
  if (is_null()) data_ = Object{};
  Object& o = as_object();
  // An existing member's value is replaced; the returned reference points at the stored value.
  auto [it, inserted] = o.insert_or_assign(std::move(key), std::move(v));
  return it->second;
}

bool Value::Erase(std::string_view key) {
  if (!is_object()) return false;
  Object& o = as_object();
  auto it = o.find(key);
  if (it == o.end()) return false;
  o.erase(it);
  return true;
}

// Only string values are wiped; member keys are never visited, so they keep their text.
void WipeStrings(Value& v) {
  std::vector<Value*> pending{&v};
  while (!pending.empty()) {
    Value* current = pending.back();
    pending.pop_back();
    if (current->is_string()) {
      Wipe(current->as_string());
    } else if (current->is_object()) {
      for (auto& [key, member] : current->as_object()) pending.push_back(&member);
    } else if (current->is_array()) {
      for (Value& element : current->as_array()) pending.push_back(&element);
    } else if (current->is_record()) {
      for (auto& [key, member] : current->as_record()) pending.push_back(&member);
    }
  }
}

}  // namespace qb::json
