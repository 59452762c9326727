#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"

namespace qb {

// Loose readers of dynamic values (clip records, settings): they never fail.
// A missing member is passed as nullptr.
std::string str(const json::Value* v);
// Whole numbers as themselves; number text that is not a plain integer
// gives 0, one beyond the 64-bit range the nearest end; other kinds 0.
int64_t integer(const json::Value* v);
// integer of a number read from this text.
int64_t IntegerText(std::string_view text);
// The object (text) elements of a list, in order; anything else: empty.
std::vector<json::Value> objects(const json::Value* v);
std::vector<std::string> stringsList(const json::Value* v);

// 1 to 128 bytes of ASCII letters, digits, "_" and "-".
bool validID(std::string_view id);

// A deep copy made through the canonical JSON round trip, so records hand
// out exactly what a stored and re-read copy would hold.
[[nodiscard]] Result<json::Value> clone(const json::Value& v);

}  // namespace qb
