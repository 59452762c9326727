/*
 * Keeps clip records as canonical JSON member text inside blocks instead of as value trees; each
 * map node points at its slice of a block by offset and length. Put edits a record's block in
 * place and shifts the offsets of the later records in that block, and Restore reverses the latest
 * Put using the Replaced it returned. Load, LoadText and Append build blocks in id order while
 * reading, and leave the text in the shared source where members lie back to back there.
 * AppendAfter joins stores read in parts, SplitLargeBlocks recuts blocks that edits have grown,
 * and Parts and AppendJson work from the blocks.
 */
#include "core/model/clip_store.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "base/json/canonical_text.h"
#include "base/json/loose.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/model/clip_record.h"

namespace qb::core {
namespace {

// Most records fit, so encoding one seldom grows the buffer and leaves no
// copy of its text behind in memory given back.
constexpr size_t kEncodingRoom = 4096;
// The room a block read in starts with; it grows from there as needed.
constexpr size_t kLoadRoom = 64 * 1024;

std::string TextMember(const json::Value& record, const char* key) {
  const json::Value* v = record.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// Replaces text[at, at + erase) with `first` then `second`. Within the room
// the text has, it edits in place and cannot fail; beyond it, the result is
// built in a larger buffer first, so a failure leaves the text as it was,
// and the old buffer is wiped as it is dropped.
void Splice(SecretString& text, size_t at, size_t erase, std::string_view first, std::string_view second = {}) {
  // The length after the edit; for example, "abc" with at 1, erase 1 and first "XY" gives 3 - 1 +
  // 2 = 4.
  const size_t size = text.size() - erase + first.size() + second.size();
  if (size <= text.capacity()) {
    text.replace(at, erase, first);
    text.insert(at + first.size(), second);
    return;
  }
  SecretString grown;
  // A quarter of spare room, so a size of 100 reserves 125 and the next few edits can stay in
  // place.
  grown.reserve(size + size / 4);
  grown.append(text, 0, at);
  grown.append(first);
  grown.append(second);
  grown.append(text, at + erase);
  text = std::move(grown);
}

}  // namespace

SecretString& ClipBlock::Edit() {
  if (in_source_) {
    // The block takes its own copy, so later edits never write into the shared source that other
    // copies of the store still read.
    own_ = SecretString(std::string(source_text_));
    in_source_ = false;
    source_text_ = {};
  }
  return own_;
}

bool ClipBlock::ExtendInSource(std::string_view member) {
  // A block with no members and no own text starts as a view of the member itself.
  if (members == 0 && own_.empty()) {
    in_source_ = true;
    source_text_ = member;
    return true;
  }
  const char* const end = source_text_.data() + source_text_.size();
  // Adjacency is tested before *end is read, so the byte read lies in the source just before the
  // member. It must be the comma that joins the two.
  if (!in_source_ || member.data() != end + 1 || *end != ',') return false;
  source_text_ = std::string_view(source_text_.data(), source_text_.size() + 1 + member.size());
  return true;
}

void ClipBlock::Trim() {
  // Keeps a text whose spare room is at most an eighth of its size; for example, a size of 800
  // with capacity 900 is kept and with capacity 901 is trimmed.
  if (in_source_ || own_.capacity() - own_.size() <= own_.size() / 8) return;
  // An exact-size copy; the move drops the old, larger buffer.
  SecretString exact(std::string(own_.data(), own_.size()));
  own_ = std::move(exact);
}

ClipSummary ClipSummary::Of(const json::Value& record) {
  ClipSummary summary;
  summary.created = integer(record.Find(field::kCreated));
  summary.deleted = IsDeleted(record);
  summary.favourite = IsTrue(record, field::kFavourite);
  summary.type = TextMember(record, field::kType);
  summary.group = TextMember(record, field::kGroup);
  return summary;
}

void SearchedMembers::Note(const json::MemberText& member, std::string_view record) {
  // Offsets must fit in uint32_t, so a longer record's members stay unnoted and read as absent.
  if (record.size() > UINT32_MAX) return;
  for (size_t i = 0; i < kCount; ++i) {
    if (member.key != kKeys[i]) continue;
    // Taken from pointers, so member.value must lie inside `record`.
    at[i] = static_cast<uint32_t>(member.value.data() - record.data());
    size[i] = static_cast<uint32_t>(member.value.size());
    return;
  }
}

SearchedMembers SearchedMembers::Of(std::string_view record) {
  SearchedMembers searched;
  json::CanonicalMembers members(record);
  for (json::MemberText member; members.Next(member);) searched.Note(member, record);
  return searched;
}

std::optional<std::string_view> SearchedMembers::Value(std::string_view record, size_t i) const {
  if (size[i] == 0) return std::nullopt;
  return record.substr(at[i], size[i]);
}

ClipSummary ClipSummary::OfText(std::string_view record, SearchedMembers* searched) {
  ClipSummary summary;
  auto text = [](std::string_view value) {
    std::string out;
    // Only a string value gives text, as in Of; a number or boolean under "type" or "group" leaves
    // it empty.
    if (value.starts_with('"')) json::AppendStringContent(value, out);
    return out;
  };
  json::CanonicalMembers members(record);
  for (json::MemberText member; members.Next(member);) {
    if (searched != nullptr) searched->Note(member, record);
    if (member.key == field::kCreated) {
      // Any number reads as its text; other kinds as 0.
      if (!member.value.empty() && (member.value[0] == '-' || (member.value[0] >= '0' && member.value[0] <= '9'))) {
        summary.created = IntegerText(member.value);
      }
    } else if (member.key == field::kDeleted) {
      // Only the bare token counts, as in IsTrue; the string "true" is quoted and so reads false.
      summary.deleted = member.value == "true";
    } else if (member.key == field::kFavourite) {
      summary.favourite = member.value == "true";
    } else if (member.key == field::kType) {
      summary.type = text(member.value);
    } else if (member.key == field::kGroup) {
      summary.group = text(member.value);
    }
  }
  return summary;
}

StoredClip StoredClip::OfText(std::string_view member, size_t value_at) {
  StoredClip stored;
  stored.own_ = std::string(member);
  stored.value_at_ = value_at;
  // The summary and the searched offsets are read from the record alone, after the key, so the
  // offsets are relative to text().
  stored.summary_ = ClipSummary::OfText(member.substr(value_at), &stored.searched_);
  return stored;
}

Result<StoredClip> StoredClip::Of(std::string_view id, const json::Value& record) {
  StoredClip stored;
  SecretString encoded;
  encoded.reserve(kEncodingRoom);
  json::AppendKey(encoded, id);
  // The record begins right after the key text, which is where text() cuts the member.
  stored.value_at_ = encoded.size();
  RETURN_IF_ERROR(json::AppendValue(encoded, record, ClipStore::kRecordDepth));
  // An exact-size copy: the encoding buffer's spare room is not kept.
  stored.own_ = std::string(encoded);
  stored.summary_ = ClipSummary::Of(record);
  stored.searched_ = SearchedMembers::Of(stored.text());
  return stored;
}

Result<json::Value> StoredClip::Record() const { return json::Parse(text()); }

Result<json::Value> StoredClip::Members(std::initializer_list<std::string_view> keys) const {
  json::Value record = json::Value::EmptyObject();
  json::CanonicalMembers members(text());
  for (json::MemberText member; members.Next(member);) {
    // Unnamed members are skipped without being parsed.
    if (std::find(keys.begin(), keys.end(), member.key) == keys.end()) continue;
    ASSIGN_OR_RETURN(json::Value value, json::Parse(member.value));
    record.Set(std::string(member.key), std::move(value));
  }
  return record;
}

ClipStore::ClipStore(const ClipStore& other) : clips_(other.clips_), source_(other.source_), blocks_(other.blocks_) {
  // The copied records still point into the other store's blocks.
  for (auto block = blocks_.begin(); block != blocks_.end(); ++block) {
    const auto next = std::next(block);
    // A run ends at the next block's first id; the last block's run goes to the end of the map.
    Place(clips_.lower_bound(block->first), block->second,
          next == blocks_.end() ? std::string_view() : std::string_view(next->first));
  }
}

ClipStore& ClipStore::operator=(const ClipStore& other) {
  // The copy is made before *this changes, so a throwing copy leaves this store as it was.
  if (this != &other) *this = ClipStore(other);
  return *this;
}

// Picks the last block whose key is not after the id; for example, with blocks "" and "m", id "k"
// gets the "" block. The empty first key makes std::prev valid.
ClipBlock& ClipStore::BlockOf(std::string_view id) { return std::prev(blocks_.upper_bound(id))->second; }

void ClipStore::Shift(Map::iterator from, const ClipBlock* block, std::ptrdiff_t delta) noexcept {
  // Records of one block form one run in id order, so the walk stops at the first record of
  // another block.
  for (auto it = std::next(from); it != clips_.end() && it->second.block_ == block; ++it) {
    it->second.at_ = static_cast<size_t>(static_cast<std::ptrdiff_t>(it->second.at_) + delta);
  }
}

void ClipStore::Place(Map::iterator first, ClipBlock& block, std::string_view next_block) noexcept {
  size_t at = 0;
  for (auto it = first; it != clips_.end() && (next_block.empty() || it->first < next_block); ++it) {
    it->second.block_ = &block;
    it->second.at_ = at;
    // Plus one for the comma between members; for example, sizes 10 and 7 sit at 0 and 11.
    at += it->second.size_ + 1;
  }
}

void ClipStore::Seat(StoredClip& clip, ClipBlock& block, size_t at, size_t size, StoredClip& stored) noexcept {
  clip.block_ = &block;
  clip.at_ = at;
  clip.size_ = size;
  clip.value_at_ = stored.value_at_;
  clip.summary_ = std::move(stored.summary_);
  clip.searched_ = stored.searched_;
  ++block.members;
}

ClipStore::Replaced ClipStore::Put(const std::string& id, StoredClip stored) {
  // The first block is keyed by the empty text and covers every id until blocks are added.
  if (blocks_.empty()) blocks_.emplace(std::string(), ClipBlock{});
  ClipBlock& block = BlockOf(id);
  const std::string_view member = stored.own_;
  if (const auto held = clips_.find(id); held != clips_.end()) {
    StoredClip& clip = held->second;
    StoredClip old;
    // The old text is copied before the splice, so a throw here or in Splice leaves the record
    // untouched.
    old.own_ = std::string(clip.member());
    old.value_at_ = clip.value_at_;
    old.summary_ = clip.summary_;
    old.searched_ = clip.searched_;
    Splice(block.Edit(), clip.at_, clip.size_, member);
    // Nothing below throws.
    const auto delta = static_cast<std::ptrdiff_t>(member.size()) - static_cast<std::ptrdiff_t>(clip.size_);
    clip.size_ = member.size();
    clip.value_at_ = stored.value_at_;
    clip.summary_ = std::move(stored.summary_);
    clip.searched_ = stored.searched_;
    // Later records in the block move by the change in length; a member growing from 20 to 26
    // bytes moves them by 6.
    Shift(held, &block, delta);
    return Replaced{std::move(old)};
  }
  // The node is added first so that its neighbour in id order can be found; it is erased again if
  // the edit throws.
  const auto node = clips_.try_emplace(id).first;
  // The new member goes before the next record of its block, if any.
  const auto next = std::next(node);
  // A following record in another block does not count, and the member then goes at the end of its
  // own block.
  const bool before_next = next != clips_.end() && next->second.block_ == &block;
  size_t at = 0;
  try {
    SecretString& text = block.Edit();
    if (before_next) {
      at = next->second.at_;
      Splice(text, at, 0, member, ",");
    } else if (block.members > 0) {
      // After the last member, a comma comes first; with 30 bytes of text, the comma lands at 30
      // and the member at 31.
      at = text.size() + 1;
      Splice(text, at - 1, 0, ",", member);
    } else {
      Splice(text, 0, 0, member);
    }
  } catch (...) {
    clips_.erase(node);
    throw;
  }
  Seat(node->second, block, at, member.size(), stored);
  if (before_next) Shift(node, &block, static_cast<std::ptrdiff_t>(member.size() + 1));
  return Replaced{};
}

void ClipStore::Restore(const std::string& id, Replaced replaced) noexcept {
  const auto held = clips_.find(id);
  // An id no longer held leaves nothing to restore.
  if (held == clips_.end()) return;
  StoredClip& clip = held->second;
  ClipBlock& block = *clip.block_;
  if (replaced.clip) {
    // The block held this text before: it fits the room the block has,
    // whose text the change being undone made its own.
    const std::string_view member = replaced.clip->own_;
    Splice(block.Edit(), clip.at_, clip.size_, member);
    const auto delta = static_cast<std::ptrdiff_t>(member.size()) - static_cast<std::ptrdiff_t>(clip.size_);
    clip.size_ = member.size();
    clip.value_at_ = replaced.clip->value_at_;
    clip.summary_ = std::move(replaced.clip->summary_);
    clip.searched_ = replaced.clip->searched_;
    Shift(held, &block, delta);
    return;
  }
  // The member goes with the comma that joined it to a neighbour.
  size_t at = clip.at_;
  size_t erase = clip.size_;
  // A member that shares its block loses one comma: the one before it, or for the first member the
  // one after. With text "A,B", B goes as erase(1, 2) and A as erase(0, 2), and B's offset then
  // shifts from 2 to 0.
  if (block.members > 1) {
    if (at > 0) --at;
    ++erase;
  }
  block.Edit().erase(at, erase);
  Shift(held, &block, -static_cast<std::ptrdiff_t>(erase));
  --block.members;
  clips_.erase(held);
}

void ClipStore::Load(const std::string& id, StoredClip stored) {
  // An id that does not sort after every held one, out of order or repeated, goes through Put,
  // which may edit any block. What it replaced is dropped.
  if (!clips_.empty() && clips_.rbegin()->first >= id) {
    (void)Put(id, std::move(stored));
    return;
  }
  Append(id, stored.own_, stored);
}

void ClipStore::LoadText(const std::string& id, std::string_view member, size_t value_at) {
  if (!clips_.empty() && clips_.rbegin()->first >= id) {
    (void)Put(id, StoredClip::OfText(member, value_at));
    return;
  }
  // The text goes straight from where it lies into its block.
  StoredClip stored;
  stored.value_at_ = value_at;
  stored.summary_ = ClipSummary::OfText(member.substr(value_at), &stored.searched_);
  Append(id, member, stored);
}

void ClipStore::Append(const std::string& id, std::string_view member, StoredClip& stored) {
  if (blocks_.empty()) blocks_.emplace(std::string(), ClipBlock{});
  auto last = std::prev(blocks_.end());
  // A full last block is trimmed, because nothing more is appended to it, and a new block starts
  // keyed by this id.
  if (last->second.members >= kMembersPerBlock) {
    last->second.Trim();
    last = blocks_.emplace_hint(blocks_.end(), id, ClipBlock{});
  }
  ClipBlock& block = last->second;
  const auto node = clips_.emplace_hint(clips_.end(), id, StoredClip{});
  // The offset is taken before the text grows; it is past the comma that the append adds.
  const size_t at = block.members == 0 ? 0 : block.text().size() + 1;
  try {
    // The member stays in the source only when it follows the block's text there; otherwise the
    // block is copied out if needed and the member is appended.
    if (!InSource(member) || !block.ExtendInSource(member)) {
      SecretString& text = block.Edit();
      // A new own text starts with kLoadRoom, so the appends that follow seldom reallocate.
      if (block.members == 0) text.reserve(kLoadRoom);
      Splice(text, text.size(), 0, block.members == 0 ? "" : ",", member);
    }
  } catch (...) {
    clips_.erase(node);
    throw;
  }
  Seat(node->second, block, at, member.size(), stored);
}

bool ClipStore::InSource(std::string_view member) const {
  if (!source_) return false;
  const auto begin = reinterpret_cast<uintptr_t>(source_->data());
  const auto at = reinterpret_cast<uintptr_t>(member.data());
  // The pointers are compared as integers, because they may point into unrelated buffers. The end
  // is checked against the room left after the start, so the sum cannot overflow.
  return at >= begin && at - begin <= source_->size() && member.size() <= source_->size() - (at - begin);
}

bool ClipStore::AppendAfter(ClipStore&& tail) {
  if (tail.empty()) return true;
  if (empty()) {
    *this = std::move(tail);
    return true;
  }
  // The tail must sort strictly after this store and share the same source object. Otherwise
  // neither store is touched.
  if (clips_.rbegin()->first >= tail.clips_.begin()->first || source_ != tail.source_) return false;
  // The tail's first block is keyed by the empty text; here its key is its
  // first id. The copy is the only step that may throw, so it comes first.
  std::string first_id = tail.clips_.begin()->first;
  // Nodes move between the maps without moving their contents, so the
  // records keep pointing at their blocks.
  auto first_block = tail.blocks_.extract(tail.blocks_.begin());
  first_block.key() = std::move(first_id);
  // Inserting at the end is right, because the tail's first id sorts after every block key here.
  blocks_.insert(blocks_.end(), std::move(first_block));
  blocks_.merge(tail.blocks_);
  clips_.merge(tail.clips_);
  return true;
}

void ClipStore::SplitLargeBlocks() {
  for (auto block = blocks_.begin(); block != blocks_.end(); ++block) {
    ClipBlock& large = block->second;
    // Only blocks of more than 2 * kMembersPerBlock records are cut.
    if (large.members <= 2 * kMembersPerBlock) continue;
    // The first record of each part after the first, and the parts' texts.
    std::vector<Map::iterator> starts;
    std::vector<SecretString> texts;
    auto record = clips_.lower_bound(block->first);
    size_t part_at = 0;
    for (size_t count = 0; count < large.members; ++count, ++record) {
      // Every kMembersPerBlock-th record starts a new part. The part before it ends one byte short
      // of that record, dropping the comma between them.
      if (count > 0 && count % kMembersPerBlock == 0) {
        // The part texts are copied before the map changes, so a throw here leaves the store as it
        // was.
        texts.emplace_back(std::string(large.text().substr(part_at, record->second.at_ - 1 - part_at)));
        starts.push_back(record);
        part_at = record->second.at_;
      }
    }
    texts.emplace_back(std::string(large.text().substr(part_at)));
    const auto next = std::next(block);
    std::vector<Blocks::iterator> added;
    try {
      for (size_t i = 0; i < starts.size(); ++i) {
        added.push_back(blocks_.emplace_hint(next, starts[i]->first,
                                             ClipBlock(std::move(texts[i + 1]), kMembersPerBlock)));
      }
    } catch (...) {
      for (const auto& part : added) blocks_.erase(part);
      throw;
    }
    // Nothing below throws.
    added.back()->second.members = large.members - kMembersPerBlock * starts.size();
    large = ClipBlock(std::move(texts.front()), kMembersPerBlock);
    // Each part's records are renumbered from the start of its own text.
    Place(clips_.lower_bound(block->first), large, starts.front()->first);
    for (size_t i = 0; i < added.size(); ++i) {
      const auto after = std::next(added[i]);
      Place(starts[i], added[i]->second, after == blocks_.end() ? std::string_view() : std::string_view(after->first));
    }
    // The loop resumes after the new blocks, which are already of the usual size.
    block = added.back();
  }
}

void ClipStore::Clear() noexcept {
  clips_.clear();
  blocks_.clear();
  source_.reset();
}

std::vector<ClipStore::Part> ClipStore::Parts(size_t parts) const {
  std::vector<Part> runs;
  if (clips_.empty() || parts == 0) return runs;
  // Rounds up, so 10 records in 3 parts give runs starting at records 0, 4 and 8.
  const size_t per_part = (clips_.size() + parts - 1) / parts;
  size_t before = 0;
  for (const auto& [first_id, block] : blocks_) {
    // Bytes of this block's text already counted in the runs before.
    size_t counted = 0;
    // A run begins at every multiple of `per_part` records. One that falls
    // inside the block (only in a block changes have made large) is found
    // by walking the block's records.
    for (size_t start = runs.size() * per_part; runs.size() < parts && start < before + block.members;
         start = runs.size() * per_part) {
      auto first = clips_.lower_bound(first_id);
      size_t at = 0;
      // A start past the block's first record is reached by walking to it; its member offset then
      // splits the block's bytes.
      if (start > before) {
        first = std::next(first, static_cast<std::ptrdiff_t>(start - before));
        at = first->second.at_;
      }
      // The previous run gets the block's bytes up to this run's first member, including the comma
      // before it; a run starting at the block's start adds nothing.
      if (!runs.empty()) runs.back().bytes += at - counted;
      counted = at;
      runs.push_back(Part{first, start, 0});
    }
    // The remaining bytes of the block belong to the run still open.
    if (!runs.empty()) runs.back().bytes += block.text().size() - counted;
    before += block.members;
  }
  return runs;
}

void ClipStore::AppendJson(std::string& out) const {
  out += '{';
  bool first = true;
  for (const auto& [id, block] : blocks_) {
    // An empty block, such as one whose records were all removed, adds no text and no comma.
    if (block.text().empty()) continue;
    if (!first) out += ',';
    first = false;
    out += block.text();
  }
  out += '}';
}

}  // namespace qb::core
