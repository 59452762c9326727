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

// A JSON object (members in key order) that keeps its canonical encoding
// in blocks: runs of about kMembersPerBlock consecutive members, each block
// holding the joined "key":value text of its members. Replacing a member
// drops the text of its block only, so writing the object re-encodes a
// block per replaced member and copies the rest, without visiting every
// member.
//
// The texts are clip contents and settings in the clear: they wipe
// themselves when dropped. A copy of the object starts without texts; a
// move takes them along.
// Thread contract: not synchronised; the vault guards it with its mutex.
class EncodedMembers {
 public:
  // What a Put replaced: the old value (none: the member was absent).
  struct Replaced {
    std::optional<json::Value> value;
  };

  // The members a block gets when a large one is split.
  static constexpr size_t kMembersPerBlock = 128;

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
  // containers around it. Blocks without a text are encoded and keep it.
  [[nodiscard]] Status AppendJson(std::string& out, size_t depth) const;

 private:
  struct Block {
    SecretString text;  // the members joined by commas; valid when `encoded`
    bool encoded = false;
  };
  // Blocks by the first key they may hold; a block holds the members from
  // its key up to the next block's key. The first block's key is the empty
  // text, which no key sorts before.
  using Blocks = std::map<std::string, Block, std::less<>>;

  // Drops the text of the block that holds `key`.
  void Invalidate(std::string_view key) noexcept;
  // Encodes the members of the block at `block` (ending where `next`
  // begins), splitting it when it has grown large.
  Status Encode(Blocks::iterator block, Blocks::iterator next, size_t depth) const;

  json::Value object_ = json::Value::EmptyObject();
  // A cache, hence mutable; empty until the object is first written.
  mutable Blocks blocks_;
};

}  // namespace qb::core
