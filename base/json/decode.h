#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"

namespace qb::json {

// Typed reading of a record's members out of a decoded object. An absent or
// null member leaves the target unchanged; a member of the wrong type is an
// error; members nobody asks for are ignored.
// Thread contract: a short-lived view; the object must outlive it.
class Fields {
 public:
  // A null value reads as an empty record; any other non-object fails.
  [[nodiscard]] static Result<Fields> Of(const Value& v);

  [[nodiscard]] Status Get(std::string_view key, std::string& out) const;
  [[nodiscard]] Status Get(std::string_view key, bool& out) const;
  [[nodiscard]] Status Get(std::string_view key, int64_t& out) const;
  [[nodiscard]] Status Get(std::string_view key, std::vector<std::string>& out) const;
  [[nodiscard]] Status Get(std::string_view key, Object& out) const;
  // Any JSON value, null included.
  [[nodiscard]] Status Get(std::string_view key, Value& out) const;

  // The member as stored, or nullptr.
  const Value* Raw(std::string_view key) const;
  const Object& object() const { return *object_; }

 private:
  explicit Fields(const Object* object) : object_(object) {}
  const Object* object_;
};

// Moves a member out of an object: null when absent or null, an error when
// it is neither null nor of the wanted type.
[[nodiscard]] Result<Value> TakeMember(Value& object, std::string_view key, Type want);

// The error for a member of the wrong type.
Error WrongType(const Value& v, std::string_view key, std::string_view want);

// The name of a value's JSON type for messages ("string", "number", ...).
std::string_view TypeName(const Value& v);

// Parses a number text as a signed 64-bit integer: only plain integers in
// range are accepted.
[[nodiscard]] Result<int64_t> ParseInt64(std::string_view text);

}  // namespace qb::json
