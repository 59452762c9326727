#include "core/vault/search_index.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "base/json/canonical_text.h"
#include "base/secret.h"
#include "core/model/clip_record.h"
#include "core/model/unicode_text.h"

namespace qb::core {
namespace {

// Below this many records a view is made on one thread; starting others
// would cost more than it saves.
constexpr size_t kEntriesPerThread = 4096;
constexpr size_t kMaxThreads = 4;

// The fields a query searches, joined by single spaces in this order.
constexpr std::string_view kSearchFields[] = {field::kText, field::kTitle, field::kName, field::kGroup,
                                              field::kOcrText};

// Absent fields add nothing, not even their separator, so a query never
// matches spaces that stand for missing fields; a present field that is not
// text counts as the empty text. The fields are read from the record's text
// without building the record. Appends to `out`.
void AppendSearchText(const StoredClip& clip, std::string& out) {
  constexpr size_t kFields = std::size(kSearchFields);
  std::optional<std::string_view> values[kFields];
  json::CanonicalMembers members(clip.text());
  for (json::MemberText member; members.Next(member);) {
    for (size_t i = 0; i < kFields; ++i) {
      if (member.key == kSearchFields[i]) values[i] = member.value;
    }
  }
  size_t size = 0;
  for (const auto& value : values) size += value ? value->size() : 0;
  // The quotes of the values make room for the separators.
  out.reserve(out.size() + size);
  bool first = true;
  for (const auto& value : values) {
    if (!value) continue;
    if (!std::exchange(first, false)) out += ' ';
    if (value->empty() || value->front() != '"') continue;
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

// Writes the texts of `entries` into `texts`, one after another, and points
// the entries at them once the buffer has stopped growing. A record's text
// is the most its search text takes, bar lowercase mappings that grow, so
// the buffer is reserved at that size; a mapped buffer's untouched pages
// cost nothing.
void MakeTexts(std::span<SearchIndex::Entry> entries, SearchIndex::TextBuffer& texts) {
  size_t estimate = 0;
  for (const SearchIndex::Entry& entry : entries) estimate += entry.live ? entry.clip->text().size() : 0;
  texts.reserve(estimate);
  std::vector<size_t> ends(entries.size());
  std::string one;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].live) {
      ClearKeepingCapacity(one);
      AppendSearchText(*entries[i].clip, one);
      texts.insert(texts.end(), one.begin(), one.end());
    }
    ends[i] = texts.size();
  }
  Wipe(one);
  size_t begin = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].text = std::string_view(texts.data() + begin, ends[i] - begin);
    begin = ends[i];
  }
}

// Makes a new view's entries and texts in parts side by side, one part on
// each core, each part's texts in a buffer of its own. The clips map is
// walked from both ends at once: the front walker makes the entries of the
// first half of the parts in order, the back walker those of the second
// half from the last record backwards, and each part's texts are made on a
// thread of their own as soon as its entries are there, the walker making
// its last part's texts itself. The records are only read, and the caller
// holds the vault's mutex, so nothing changes them meanwhile. A part whose
// thread cannot be started is made by its walker.
void MakeViewOnEveryCore(const ClipStore& clips, SearchIndex::Entries& entries,
                         std::vector<SearchIndex::TextBuffer>& texts) {
  const size_t count = clips.size();
  const size_t parts =
      count < kEntriesPerThread ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
  const size_t per_part = (count + parts - 1) / parts;
  const size_t front_parts = (parts + 1) / 2;
  entries.resize(count);
  texts.resize(parts);
  std::vector<std::exception_ptr> failures(parts + 1);
  const auto part_entries = [&](size_t part) {
    const size_t from = std::min(part * per_part, count);
    return std::span(entries).subspan(from, std::min(per_part, count - from));
  };
  const auto make_texts = [&](size_t part) {
    try {
      MakeTexts(part_entries(part), texts[part]);
    } catch (...) {
      failures[part] = std::current_exception();
    }
  };
  const auto put = [](SearchIndex::Entry& entry, const auto& record) {
    entry = SearchIndex::Entry{record.first, &record.second, !record.second.summary().deleted, {}};
  };
  // Each walker's text threads, joined before the view is used; room for
  // all of them first, so that handing over can fail only to start one.
  std::vector<std::thread> front_helpers, back_helpers;
  front_helpers.reserve(parts);
  back_helpers.reserve(parts);
  const auto hand_over = [&](size_t part, std::vector<std::thread>& helpers) {
    try {
      helpers.emplace_back(make_texts, part);
    } catch (const std::system_error&) {
      make_texts(part);
    }
  };
  const auto walk_back = [&] {
    try {
      auto record = clips.end();
      for (size_t part = parts; part-- > front_parts;) {
        const std::span<SearchIndex::Entry> mine = part_entries(part);
        for (size_t i = mine.size(); i-- > 0;) put(mine[i], *--record);
        if (part > front_parts) hand_over(part, back_helpers);
      }
    } catch (...) {
      failures[parts] = std::current_exception();
      return;
    }
    make_texts(front_parts);
  };
  std::thread back_walker;
  if (front_parts < parts) {
    try {
      back_walker = std::thread(walk_back);
    } catch (const std::system_error&) {
      walk_back();
    }
  }
  auto record = clips.begin();
  for (size_t part = 0; part < front_parts; ++part) {
    for (SearchIndex::Entry& entry : part_entries(part)) put(entry, *record++);
    if (part + 1 < front_parts) hand_over(part, front_helpers);
  }
  make_texts(front_parts - 1);
  if (back_walker.joinable()) back_walker.join();
  for (std::thread& helper : front_helpers) helper.join();
  for (std::thread& helper : back_helpers) helper.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace

void SearchIndex::Sync(const State& state) {
  if (!built_ || state.clip_changes().lineage() != lineage_) {
    Build(state);
    return;
  }
  Follow(state);
}

void SearchIndex::Build(const State& state) {
  Clear();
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
  if (entry.live) AppendSearchText(clip, text);
  entry.text = text;
}

void SearchIndex::Clear() {
  entries_.clear();
  built_texts_.clear();
  for (auto& [position, text] : followed_texts_) Wipe(text);
  followed_texts_.clear();
  positions_.clear();
  built_ = false;
}

}  // namespace qb::core
