#pragma once

#include <string>

#include "base/error.h"
#include "base/json/value.h"

namespace qb::json {

// Canonical JSON: compact, maps in byte order of keys, records in field
// order, "<", ">" and "&" literal, U+2028/U+2029 escaped, invalid UTF-8 as
// \ufffd, number text written back exactly, no trailing line feed. Fails only
// for a number that is not JSON (a non-finite double).
[[nodiscard]] Result<std::string> Marshal(const Value& v);

// The same, with "<", ">" and "&" escaped as \u003c, \u003e and \u0026.
[[nodiscard]] Result<std::string> MarshalStandard(const Value& v);

// Writes a record member by member straight into `out`, so that large
// members are encoded where they live instead of being copied into a Value.
class RecordWriter {
 public:
  explicit RecordWriter(std::string& out) : out_(out) { out_ += '{'; }
  [[nodiscard]] Status Field(std::string_view key, const Value& v);
  // Starts a member whose value the caller appends as canonical text of
  // its own (pieces encoded earlier and joined).
  void Key(std::string_view key);
  void Close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Appends one member of an object, "key":value, in canonical form, for
// objects written by joining members encoded apart. `depth` is the number
// of containers around the value (the object itself included), so that the
// nesting limit holds as if the whole were written at once.
[[nodiscard]] Status AppendMember(std::string& out, std::string_view key, const Value& v, size_t depth);

// Appends the key of an object member, "key":, in canonical form, for a
// value the caller appends as canonical text of its own.
void AppendKey(std::string& out, std::string_view key);

// Appends one element of an array in canonical form; `depth` as above.
[[nodiscard]] Status AppendValue(std::string& out, const Value& v, size_t depth);

}  // namespace qb::json
