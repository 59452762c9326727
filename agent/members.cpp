/*
 * Reads members of a JSON object whether it is held as a keyed map or as an ordered record; any
 * other value has no members.
 */
#include "agent/members.h"

#include <algorithm>

namespace qb::agent {

bool IsJSONObject(const json::Value& v) { return v.is_object() || v.is_record(); }

const json::Value* Member(const json::Value& v, std::string_view key) {
  if (v.is_object()) return v.Find(key);
  if (!v.is_record()) return nullptr;
  const json::Record& members = v.as_record();
  // A record written twice under one key reads back with its last value.
  auto it = std::ranges::find(members.rbegin(), members.rend(), key,
                              [](const auto& member) -> std::string_view { return member.first; });
  return it == members.rend() ? nullptr : &it->second;
}

std::string TextMember(const json::Value& v, std::string_view key) {
  const json::Value* member = Member(v, key);
  // A missing member and a non-text member both give the empty text, so callers cannot tell them
  // apart.
  return member != nullptr && member->is_string() ? member->as_string() : std::string();
}

}  // namespace qb::agent
