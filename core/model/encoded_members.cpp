#include "core/model/encoded_members.h"

#include <utility>

#include "base/json/writer.h"

namespace qb::core {

EncodedMembers& EncodedMembers::operator=(const EncodedMembers& other) {
  if (this != &other) {
    object_ = other.object_;
    pieces_.clear();
  }
  return *this;
}

EncodedMembers::Replaced EncodedMembers::Put(const std::string& key, json::Value value) {
  json::Object& members = object_.as_object();
  const auto held = members.find(key);
  if (held == members.end()) {
    members.emplace(key, std::move(value));
    return Replaced{};
  }
  Replaced replaced{std::exchange(held->second, std::move(value)), {}};
  if (const auto piece = pieces_.find(std::string_view(held->first)); piece != pieces_.end()) {
    replaced.piece = std::move(piece->second);
  }
  return replaced;
}

void EncodedMembers::Restore(const std::string& key, Replaced replaced) noexcept {
  json::Object& members = object_.as_object();
  const auto held = members.find(key);
  if (held == members.end()) return;
  const auto piece = pieces_.find(std::string_view(held->first));
  if (!replaced.value) {
    if (piece != pieces_.end()) pieces_.erase(piece);
    members.erase(held);
    return;
  }
  held->second = std::move(*replaced.value);
  // A piece slot exists whenever the old value had a piece: Put left the
  // slot in place, empty.
  if (piece != pieces_.end()) piece->second = std::move(replaced.piece);
}

Status EncodedMembers::AppendJson(std::string& out, size_t depth) const {
  out += '{';
  auto piece = pieces_.begin();
  bool first = true;
  for (const auto& [key, value] : map()) {
    if (!first) out += ',';
    first = false;
    const bool slot = piece != pieces_.end() && piece->first == key;
    if (slot && !piece->second.empty()) {
      out += piece->second;
      ++piece;
      continue;
    }
    // Encoded apart first, so that a failure leaves no partial piece.
    SecretString encoded;
    RETURN_IF_ERROR(json::AppendMember(encoded, key, value, depth + 1));
    out += encoded;
    if (slot) {
      piece->second = std::move(encoded);
      ++piece;
    } else {
      piece = std::next(pieces_.emplace_hint(piece, std::string_view(key), std::move(encoded)));
    }
  }
  out += '}';
  return {};
}

}  // namespace qb::core
