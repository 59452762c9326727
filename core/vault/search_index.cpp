#include "core/vault/search_index.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "base/json/canonical_text.h"
#include "base/parallel_parts.h"
#include "base/secret.h"
#include "core/model/clip_record.h"
#include "core/model/unicode_text.h"

namespace qb::core {
namespace {

// Below this many records a view is made on one thread; starting others
// would cost more than it saves.
constexpr size_t kEntriesPerThread = 4096;
// Below this size a state's view is made on one thread (about
// kEntriesPerThread small records), and preparing room is not worth it.
constexpr size_t kPreparedStateSize = size_t{1} << 20;
// How much of each buffer PrepareRoom maps in between asking whether to go
// on: a large page.
constexpr size_t kPreparedStep = size_t{2} << 20;

// The members a query searches (SearchedMembers::kKeys), joined by single
// spaces. Absent members add nothing, not even their separator, so a query
// never matches spaces that stand for missing members; a present member
// that is not text counts as the empty text. The store noted where they lie
// in the record's text when it took the record in. Appends to `out`
// (std::string or SearchIndex::TextBuffer).
template <typename Text>
void AppendSearchText(const StoredClip& clip, Text& out) {
  const std::string_view record = clip.text();
  bool first = true;
  for (size_t i = 0; i < SearchedMembers::kCount; ++i) {
    const std::optional<std::string_view> value = clip.searched().Value(record, i);
    if (!value) continue;
    if (!std::exchange(first, false)) out += ' ';
    if (value->front() != '"') continue;
    const std::string_view content = value->substr(1, value->size() - 2);
    if (content.find('\\') == std::string_view::npos) {
      AppendLowerCase(content, out);
    } else {
      SecretString decoded;
      json::AppendStringContent(*value, decoded);
      AppendLowerCase(decoded, out);
    }
  }
}

// Makes the entries of one part of the view, the records from `record` on,
// and writes their texts into `texts` one after another. A record's text is
// the most its search text takes, bar lowercase mappings that grow, so the
// buffer is reserved at `room`, the size of the part's records, and seldom
// moves; a mapped buffer's untouched pages cost nothing.
void MakePart(ClipStore::Map::const_iterator record, std::span<SearchIndex::Entry> entries, size_t room,
              SearchIndex::TextBuffer& texts) {
  texts.reserve(room);
  const char* const reserved = texts.data();
  for (SearchIndex::Entry& entry : entries) {
    const auto& [id, clip] = *record++;
    const bool live = !clip.summary().deleted;
    const size_t begin = texts.size();
    if (live) AppendSearchText(clip, texts);
    entry = SearchIndex::Entry{id, &clip, live, std::string_view(texts.data() + begin, texts.size() - begin)};
  }
  if (texts.data() == reserved) return;
  // The buffer outgrew its room and moved: the entries made before that
  // still give their texts' lengths, and the texts lie one after another.
  size_t begin = 0;
  for (SearchIndex::Entry& entry : entries) {
    entry.text = std::string_view(texts.data() + begin, entry.text.size());
    begin += entry.text.size();
  }
}

// Makes a new view's entries and texts in parts side by side, one part on
// each core, each part's texts in a buffer of its own. The store finds
// where the parts begin from its blocks, walking no record. The records are
// only read, and the caller holds the vault's mutex, so nothing changes
// them meanwhile.
void MakeViewOnEveryCore(const ClipStore& clips, SearchIndex::Entries& entries,
                         std::vector<SearchIndex::TextBuffer>& texts) {
  const size_t count = clips.size();
  const std::vector<ClipStore::Part> parts = clips.Parts(ParallelParts(count, kEntriesPerThread));
  entries.resize(count);
  texts.resize(parts.size());
  RunParts(parts.size(), [&](size_t part) {
    const size_t end = part + 1 < parts.size() ? parts[part + 1].before : count;
    MakePart(parts[part].first, std::span(entries).subspan(parts[part].before, end - parts[part].before),
             parts[part].bytes, texts[part]);
  });
}

}  // namespace

void SearchIndex::Sync(const State& state) {
  if (!built_ || state.clip_changes().lineage() != lineage_) {
    Build(state);
    return;
  }
  Follow(state);
}

void SearchIndex::PrepareRoom(size_t state_bytes, const std::function<bool()>& worth_going_on) {
  prepared_texts_.clear();
  if (state_bytes < kPreparedStateSize) return;
  const size_t parts = ParallelParts(SIZE_MAX, kEntriesPerThread);
  // A part's records take about its share of the state, a little more when
  // the parts come out uneven.
  const size_t room = state_bytes / parts + state_bytes / (8 * parts);
  prepared_texts_.resize(parts);
  for (TextBuffer& texts : prepared_texts_) texts.reserve(room);
  // Writing zeros maps the pages in, a large page of each buffer at a time;
  // emptying the buffers keeps them. Search texts seldom take more than half
  // of their records (the ids, dates and devices are not searched), and the
  // pages mapped in stay with the view, so only that much is prepared; the
  // rest of the room is mapped in when written, if at all.
  const size_t prepared = room / 2;
  for (size_t written = 0; written < prepared && worth_going_on(); written += kPreparedStep) {
    for (TextBuffer& texts : prepared_texts_) texts.resize(std::min(prepared, written + kPreparedStep));
  }
  for (TextBuffer& texts : prepared_texts_) texts.clear();
}

void SearchIndex::Build(const State& state) {
  std::vector<TextBuffer> prepared = std::move(prepared_texts_);
  Clear();
  built_texts_ = std::move(prepared);
  MakeViewOnEveryCore(state.clips(), entries_, built_texts_);
  built_ = true;
  lineage_ = state.clip_changes().lineage();
}

void SearchIndex::Follow(const State& state) {
  // Every query and every saved change follows; most name no clip (a
  // setting, a query), and the id map is made only for one that does.
  if (!built_ || state.clip_changes().lineage() != lineage_ || state.clip_changes().ids().empty()) return;
  // Should an update throw half-way (out of memory), the view is not to be
  // trusted; the next Sync then builds it afresh.
  built_ = false;
  if (positions_.empty() && !entries_.empty()) {
    positions_.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) positions_.emplace(entries_[i].id, i);
  }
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
  std::string& text = followed_texts_[position->second];
  Wipe(text);
  if (entry.live) {
    // The record's text is the most its search text takes (bar lowercase
    // mappings that grow): with that room, appending leaves no copy behind
    // in memory given back.
    text.reserve(clip.text().size());
    AppendSearchText(clip, text);
  }
  entry.text = text;
}

void SearchIndex::Clear() {
  entries_.clear();
  built_texts_.clear();
  prepared_texts_.clear();
  for (auto& [position, text] : followed_texts_) Wipe(text);
  followed_texts_.clear();
  positions_.clear();
  built_ = false;
}

}  // namespace qb::core
