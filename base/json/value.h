#pragma once

#include <cstdint>
#include <charconv>
#include <concepts>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qb::json {

class Value;

// A number kept as its exact decimal text, never converted to floating point
// unless a caller asks for it.
struct Number {
  std::string text;
  // Set when the number was made from a double in this process (not read
  // from JSON text); loose integer readers truncate such numbers.
  bool binary = false;
  bool operator==(const Number&) const = default;
};

using Array = std::vector<Value>;
// Maps are written with their keys in ascending byte order.
using Object = std::map<std::string, Value, std::less<>>;
// A record keeps its members in the order they were added (a struct's field
// order); it reads back from JSON as an Object.
using Record = std::vector<std::pair<std::string, Value>>;

enum class Type { kNull, kBool, kNumber, kString, kArray, kObject, kRecord };

// A JSON value. Strings hold bytes (not validated as UTF-8). Destruction of
// deeply nested values is iterative, so hostile nesting cannot exhaust the
// stack when a value is dropped.
// Thread contract: a value is not synchronised; share it read-only.
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) : data_(IntegerText(v)) {}
  Value(double v);  // non-finite values are rejected by the writers
  Value(Number n) : data_(std::move(n)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}
  Value(Record r) : data_(std::move(r)) {}

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value();

  static Value EmptyObject() { return Value(Object{}); }
  static Value EmptyArray() { return Value(Array{}); }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::kNull; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_number() const { return type() == Type::kNumber; }
  bool is_string() const { return type() == Type::kString; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }
  bool is_record() const { return type() == Type::kRecord; }

  // Accessors; calling one for another type is a programming fault.
  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }
  const Record& as_record() const { return std::get<Record>(data_); }
  Record& as_record() { return std::get<Record>(data_); }

  // Member lookup on an object (nullptr when absent or not an object).
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // Sets a member; turns a null value into an object first.
  Value& Set(std::string key, Value v);
  // Removes a member of an object; true when it was there.
  bool Erase(std::string_view key);

  bool operator==(const Value& other) const = default;

 private:
  template <std::integral T>
  static Number IntegerText(T v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return Number{std::string(buf, res.ptr)};
  }

  using Data = std::variant<std::monostate, bool, Number, std::string, Array, Object, Record>;
  Data data_;
};

// The number of containers nested in v, v itself included: 0 for a scalar,
// 1 for a flat array or object. Iterative, so any depth is safe to measure.
size_t NestingDepth(const Value& v);

// Builds a Record member by member: Record().Add("nonce", n).Add("cipher", c).
class RecordBuilder {
 public:
  RecordBuilder& Add(std::string key, Value v) {
    members_.emplace_back(std::move(key), std::move(v));
    return *this;
  }
  // Adds the member only when `present` holds (members left out when empty).
  RecordBuilder& AddIf(bool present, std::string key, Value v) {
    if (present) Add(std::move(key), std::move(v));
    return *this;
  }
  Value Build() { return Value(std::move(members_)); }

 private:
  Record members_;
};

// Overwrites every string in a value (members of objects and records and
// array elements, at any depth) with zeros, for values that held secrets.
void WipeStrings(Value& v);

}  // namespace qb::json
