#pragma once

#include <string>
#include <string_view>

#include "base/json/value.h"

// Reading members of JSON objects that may be maps (decoded input) or
// ordered records (results the backend builds).
namespace qb::agent {

[[nodiscard]] bool IsJSONObject(const json::Value& v);

// The member `key` of an object, or nullptr when absent or not an object.
[[nodiscard]] const json::Value* Member(const json::Value& v, std::string_view key);

// The member `key` when it is a text, else the empty text.
[[nodiscard]] std::string TextMember(const json::Value& v, std::string_view key);

}  // namespace qb::agent
