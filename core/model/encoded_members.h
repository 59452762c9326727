#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "base/secret.h"

namespace qb::core {

// A JSON object (members in key order) that keeps each member's canonical
// encoding, "key":value, beside it: made when the object is first written,
// dropped when the member is replaced. Writing the object joins the kept
// pieces, so it re-encodes only the members replaced since the last write.
//
// The pieces are clip contents and settings in the clear: they wipe
// themselves when dropped. A copy of the object starts without pieces; a
// move takes them along (they are keyed by views of the object's own keys,
// whose map nodes a move keeps).
// Thread contract: not synchronised; the vault guards it with its mutex.
class EncodedMembers {
 public:
  // What a Put replaced: the old value (none: the member was absent) and
  // its encoding (empty when it had none yet).
  struct Replaced {
    std::optional<json::Value> value;
    SecretString piece;
  };

  EncodedMembers() = default;
  // `object` must be an object.
  explicit EncodedMembers(json::Value object) : object_(std::move(object)) {}
  EncodedMembers(const EncodedMembers& other) : object_(other.object_) {}
  EncodedMembers& operator=(const EncodedMembers& other);
  EncodedMembers(EncodedMembers&&) noexcept = default;
  EncodedMembers& operator=(EncodedMembers&&) noexcept = default;
  ~EncodedMembers() = default;

  const json::Value& value() const { return object_; }
  const json::Object& map() const { return object_.as_object(); }

  // Sets a member and gives back what it replaced. Either it happens whole
  // or, when it throws, nothing changed.
  [[nodiscard]] Replaced Put(const std::string& key, json::Value value);
  // Puts back what a Put replaced (an absent member is removed again).
  void Restore(const std::string& key, Replaced replaced) noexcept;

  // Appends the object in canonical form; `depth` is the number of
  // containers around it. Members without a piece are encoded and keep it.
  [[nodiscard]] Status AppendJson(std::string& out, size_t depth) const;

 private:
  json::Value object_ = json::Value::EmptyObject();
  // One piece per member encoded since it was last replaced; a subset of
  // the object's keys, in the same order. A cache, hence mutable.
  mutable std::map<std::string_view, SecretString, std::less<>> pieces_;
};

}  // namespace qb::core
