#include "core/vault/search_index.h"

#include <utility>

#include "base/json/reader.h"
#include "base/secret.h"
#include "core/model/clip_record.h"
#include "core/model/unicode_text.h"

namespace qb::core {
namespace {

// The fields a query searches, joined by single spaces in this order.
constexpr std::string_view kSearchFields[] = {field::kText, field::kTitle, field::kName, field::kGroup,
                                              field::kOcrText};
static_assert(std::tuple_size_v<SearchIndex::Fields> == std::size(kSearchFields));

// Absent fields add nothing, not even their separator, so a query never
// matches spaces that stand for missing fields; a present field that is not
// text counts as the empty text. The fields are read from the record's text
// without building the record.
void SearchText(const StoredClip& clip, SearchIndex::Fields& lowered, std::string& out) {
  constexpr size_t kFields = std::size(kSearchFields);
  bool present[kFields] = {};
  const Status read = json::ScanMembers(clip.text(), kSearchFields, [&](size_t field, const std::string_view* text) {
    present[field] = true;
    ClearKeepingCapacity(lowered[field]);
    if (text != nullptr) AppendLowerCase(*text, lowered[field]);
  });
  Wipe(out);
  // A stored text is JSON written by the state itself, so it always reads.
  if (!read) return;
  size_t size = 0;
  for (size_t i = 0; i < kFields; ++i) size += present[i] ? lowered[i].size() + 1 : 0;
  out.reserve(size);
  bool first = true;
  for (size_t i = 0; i < kFields; ++i) {
    if (!present[i]) continue;
    if (!std::exchange(first, false)) out += ' ';
    out += lowered[i];
  }
  for (std::string& field : lowered) ClearKeepingCapacity(field);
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
  if (entry.live) {
    SearchText(clip, fields_, entry.text);
  } else {
    Wipe(entry.text);
  }
}

void SearchIndex::Clear() {
  for (Entry& entry : entries_) Wipe(entry.text);
  entries_.clear();
  positions_.clear();
  built_ = false;
}

}  // namespace qb::core
