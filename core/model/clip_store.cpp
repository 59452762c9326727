#include "core/model/clip_store.h"

#include <utility>

#include "base/json/loose.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/model/clip_record.h"

namespace qb::core {
namespace {

// Most records fit, so encoding one seldom grows the buffer and leaves no
// copy of its text behind in memory given back.
constexpr size_t kEncodingRoom = 4096;

std::string TextMember(const json::Value& record, const char* key) {
  const json::Value* v = record.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

ClipSummary ClipSummary::Of(const json::Value& record) {
  ClipSummary summary;
  summary.created = integer(record.Find(field::kCreated));
  summary.deleted = IsDeleted(record);
  summary.favourite = IsTrue(record, field::kFavourite);
  summary.type = TextMember(record, field::kType);
  summary.group = TextMember(record, field::kGroup);
  return summary;
}

Result<json::Value> StoredClip::Record() const { return json::Parse(text_); }

Result<StoredClip> StoredClip::Of(const json::Value& record) {
  StoredClip stored;
  SecretString encoded;
  encoded.reserve(kEncodingRoom);
  RETURN_IF_ERROR(json::AppendValue(encoded, record, ClipStore::kRecordDepth));
  // An exact-size copy: the encoding buffer's spare room is not kept for
  // each of many records.
  stored.text_ = std::string(encoded);
  stored.summary_ = ClipSummary::Of(record);
  return stored;
}

ClipStore::Replaced ClipStore::Put(const std::string& id, StoredClip stored) {
  const auto [held, added] = clips_.try_emplace(id);
  if (added) {
    held->second = std::move(stored);
    return Replaced{};
  }
  return Replaced{std::exchange(held->second, std::move(stored))};
}

void ClipStore::Restore(const std::string& id, Replaced replaced) noexcept {
  const auto held = clips_.find(id);
  if (held == clips_.end()) return;
  if (replaced.clip) {
    held->second = std::move(*replaced.clip);
  } else {
    clips_.erase(held);
  }
}

void ClipStore::AppendJson(std::string& out) const {
  out += '{';
  bool first = true;
  for (const auto& [id, stored] : clips_) {
    if (!first) out += ',';
    first = false;
    json::AppendKey(out, id);
    out += stored.text_;
  }
  out += '}';
}

}  // namespace qb::core
