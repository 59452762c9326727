#include "core/model/encoded_members.h"

#include <iterator>
#include <utility>
#include <vector>

#include "base/json/writer.h"

namespace qb::core {

EncodedMembers& EncodedMembers::operator=(const EncodedMembers& other) {
  if (this != &other) {
    object_ = other.object_;
    blocks_.clear();
  }
  return *this;
}

EncodedMembers::Replaced EncodedMembers::Put(const std::string& key, json::Value value) {
  json::Object& members = object_.as_object();
  const auto held = members.find(key);
  if (held == members.end()) {
    members.emplace(key, std::move(value));
    Invalidate(key);
    return Replaced{};
  }
  Replaced replaced{std::exchange(held->second, std::move(value))};
  Invalidate(key);
  return replaced;
}

void EncodedMembers::Restore(const std::string& key, Replaced replaced) noexcept {
  json::Object& members = object_.as_object();
  const auto held = members.find(key);
  if (held == members.end()) return;
  if (replaced.value) {
    held->second = std::move(*replaced.value);
  } else {
    members.erase(held);
  }
  Invalidate(key);
}

void EncodedMembers::Invalidate(std::string_view key) noexcept {
  if (blocks_.empty()) return;
  // The first block's key is empty, so some block always holds the key.
  Block& block = std::prev(blocks_.upper_bound(key))->second;
  block.encoded = false;
  block.text = SecretString();
}

Status EncodedMembers::Encode(Blocks::iterator block, Blocks::iterator next, size_t depth) const {
  const json::Object& members = map();
  const auto begin = members.lower_bound(block->first);
  const auto end = next == blocks_.end() ? members.end() : members.lower_bound(next->first);
  // A block that grew past twice its size is cut into blocks of the usual
  // size, so that a later change re-encodes a bounded run of members.
  const bool split = static_cast<size_t>(std::distance(begin, end)) > 2 * kMembersPerBlock;
  std::vector<std::pair<std::string, SecretString>> parts;
  parts.emplace_back(block->first, SecretString());
  size_t count = 0;
  for (auto member = begin; member != end; ++member, ++count) {
    if (split && count == kMembersPerBlock) {
      parts.emplace_back(member->first, SecretString());
      count = 0;
    }
    SecretString& text = parts.back().second;
    if (count > 0) text += ',';
    RETURN_IF_ERROR(json::AppendMember(text, member->first, member->second, depth + 1));
  }
  // The new blocks go in unencoded first: should an insertion throw, every
  // block of the range is still marked for encoding.
  std::vector<Blocks::iterator> placed{block};
  for (size_t i = 1; i < parts.size(); ++i) {
    placed.push_back(blocks_.emplace_hint(next, std::move(parts[i].first), Block{}));
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    placed[i]->second.text = std::move(parts[i].second);
    placed[i]->second.encoded = true;
  }
  return {};
}

Status EncodedMembers::AppendJson(std::string& out, size_t depth) const {
  if (blocks_.empty()) blocks_.emplace(std::string(), Block{});
  out += '{';
  bool first = true;
  for (auto block = blocks_.begin(); block != blocks_.end();) {
    const auto next = std::next(block);
    if (!block->second.encoded) RETURN_IF_ERROR(Encode(block, next, depth));
    // Encoding may have split the block: every block up to `next` is new.
    for (; block != next; ++block) {
      const SecretString& text = block->second.text;
      if (text.empty()) continue;
      if (!first) out += ',';
      first = false;
      out += text;
    }
  }
  out += '}';
  return {};
}

}  // namespace qb::core
