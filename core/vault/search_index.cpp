#include "core/vault/search_index.h"

#include "base/secret.h"
#include "core/model/clip_record.h"
#include "core/model/unicode_text.h"

namespace qb::core {
namespace {

// The fields a query searches, joined by single spaces in this order.
constexpr const char* kSearchFields[] = {field::kText, field::kTitle, field::kName, field::kGroup, field::kOcrText};

// Absent fields add nothing, not even their separator, so a query never
// matches spaces that stand for missing fields; a present field that is not
// text counts as the empty text.
void SearchText(const json::Value& record, std::string& out) {
  const json::Value* present[std::size(kSearchFields)];
  size_t count = 0;
  size_t size = 0;
  for (const char* key : kSearchFields) {
    const json::Value* v = record.Find(key);
    if (v == nullptr) continue;
    present[count++] = v;
    size += 1 + (v->is_string() ? v->as_string().size() : 0);
  }
  Wipe(out);
  // Lowercasing keeps the length of almost all text, so one reservation
  // usually serves the whole record.
  out.reserve(size);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    if (present[i]->is_string()) AppendLowerCase(present[i]->as_string(), out);
  }
}

}  // namespace

void SearchIndex::Sync(const State& state) {
  if (!built_ || state.clip_changes().lineage() != lineage_) {
    Clear();
    entries_.reserve(state.clips().size());
    positions_.reserve(state.clips().size());
    for (const auto& [id, clip] : state.clips()) Put(id, clip);
    built_ = true;
    lineage_ = state.clip_changes().lineage();
    return;
  }
  Follow(state);
}

void SearchIndex::Follow(const State& state) {
  if (!built_ || state.clip_changes().lineage() != lineage_) return;
  // Should an update throw half-way (out of memory), the view is not to be
  // trusted; the next Sync then builds it afresh.
  built_ = false;
  for (const std::string& id : state.clip_changes().ids()) {
    const auto it = state.clips().find(id);
    if (it != state.clips().end()) Put(it->first, it->second);
  }
  built_ = true;
}

void SearchIndex::Put(const std::string& id, const StoredClip& clip) {
  const auto [position, added] = positions_.try_emplace(id, entries_.size());
  if (added) entries_.push_back(Entry{});
  Entry& entry = entries_[position->second];
  entry.id = id;
  entry.clip = &clip;
  entry.live = !clip.summary().deleted;
  Wipe(entry.text);
  if (!entry.live) return;
  // A stored text is JSON written by the state itself, so it always reads.
  if (const Result<json::Value> record = clip.Record()) SearchText(*record, entry.text);
}

void SearchIndex::Clear() {
  for (Entry& entry : entries_) Wipe(entry.text);
  entries_.clear();
  positions_.clear();
  built_ = false;
}

}  // namespace qb::core
