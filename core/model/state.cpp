#include "core/model/state.h"

#include <future>
#include <system_error>
#include <utility>

#include "base/json/canonical_text.h"
#include "base/json/decode.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/crypto/crypto.h"

namespace qb::core {
namespace {

json::Value StringList(const std::vector<std::string>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return json::Value(std::move(out));
}

}  // namespace

Status State::AppendJson(std::string& out) const {
  json::RecordWriter w(out);
  RETURN_IF_ERROR(w.Field("deviceId", device_id));
  RETURN_IF_ERROR(w.Field("devicePublic", device_public));
  RETURN_IF_ERROR(w.Field("deviceSecret", device_secret.ExportBase64()));
  // The state record and the clips map are the containers around a record.
  w.Key("clips");
  clips_.AppendJson(out);
  w.Key("outbox");
  RETURN_IF_ERROR(AppendOutbox(out));
  RETURN_IF_ERROR(w.Field("cursor", cursor_));
  RETURN_IF_ERROR(w.Field("clock", clock_));
  RETURN_IF_ERROR(w.Field("sequence", sequence_));
  w.Key("config");
  RETURN_IF_ERROR(config_.AppendJson(out, 1));
  RETURN_IF_ERROR(w.Field("groups", StringList(groups_)));
  RETURN_IF_ERROR(w.Field("activity", activity_));
  if (!ingress_.empty()) {
    json::Object map;
    for (const auto& [packet, clip] : ingress_) map.emplace(packet, clip);
    RETURN_IF_ERROR(w.Field("ingress", json::Value(std::move(map))));
  }
  w.Close();
  return {};
}

Status State::AppendOutbox(std::string& out) const {
  out += '[';
  for (size_t i = 0; i < outbox_.size(); ++i) {
    if (i > 0) out += ',';
    std::string& piece = packet_pieces_[i];
    if (piece.empty()) {
      // The state record and the outbox list are the containers around it.
      std::string encoded;
      RETURN_IF_ERROR(json::AppendValue(encoded, outbox_[i].ToJson(), 2));
      piece = std::move(encoded);
    }
    out += piece;
  }
  out += ']';
  return {};
}

namespace {

// Stores each record of the state text as it is read.
class ClipLoader : public json::MemberSink {
 public:
  explicit ClipLoader(ClipStore& clips) : clips_(clips) {}
  void Begin() override { clips_.Clear(); }
  Status Member(std::string key, json::Value value) override {
    ASSIGN_OR_RETURN(StoredClip stored, StoredClip::Of(key, value));
    clips_.Load(key, std::move(stored));
    return {};
  }

 private:
  ClipStore& clips_;
};

// Clips maps smaller than this are read on one thread: another would cost
// more than it saves.
constexpr size_t kParallelLoadSize = size_t{1} << 20;

// Where a run of records read from a clips map stopped.
struct RecordsRead {
  size_t at = 0;       // just past the map's closing brace, or the key asked to stop at
  bool ended = false;  // the map's end was reached
};

// Loads the records of a clips map from the record whose key begins at `at`
// on, stopping at the map's end or before the record whose key begins at
// `stop`: a record in canonical form that reads back as itself is kept as
// its text, any other is read and written again, as reading the state
// would. Nothing where a record does not read (reading the whole state then
// gives the error).
std::optional<RecordsRead> LoadRecordsFrom(std::string_view text, size_t at, size_t stop, ClipStore& clips) {
  for (;;) {
    if (at == stop) return RecordsRead{at, false};
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const size_t key_end = json::CompactValueEnd(text, at);
    if (key_end >= text.size() || text[key_end] != ':') return std::nullopt;
    const std::string_view key = text.substr(at, key_end - at);
    const bool key_kept = json::CanonicalValueLength(key, 0) == key.size();
    std::string id;
    if (key_kept) {
      json::AppendStringContent(key, id);
    } else {
      auto read = json::Parse(key);
      if (!read || !read->is_string()) return std::nullopt;
      id = std::move(read->as_string());
    }
    const size_t value_at = key_end + 1;
    const auto length =
        key_kept && value_at < text.size() && text[value_at] == '{'
            ? json::CanonicalValueLength(text.substr(value_at), kMaxRecordDepth)
            : std::nullopt;
    size_t end = 0;
    if (length) {
      end = value_at + *length;
      clips.LoadText(id, text.substr(at, end - at), value_at - at);
    } else {
      end = json::CompactValueEnd(text, value_at);
      auto record = json::Parse(text.substr(value_at, end - value_at));
      if (!record || json::NestingDepth(*record) > kMaxRecordDepth) return std::nullopt;
      auto stored = StoredClip::Of(id, *record);
      if (!stored) return std::nullopt;
      clips.Load(id, std::move(*stored));
    }
    if (end >= text.size()) return std::nullopt;
    if (text[end] == '}') return RecordsRead{end + 1, true};
    if (text[end] != ',') return std::nullopt;
    at = end + 1;
  }
}

// A place at or after `from` that looks like the start of a record's key in
// a clips map (a record's closing brace, a comma, then a key and the brace
// of a record); nothing when there is none. Only a guess: a string may hold
// the same characters.
std::optional<size_t> LikelyRecordStart(std::string_view text, size_t from) {
  for (size_t found = text.find("},\"", from); found != std::string_view::npos;
       found = text.find("},\"", found + 1)) {
    const size_t key_at = found + 2;
    const size_t key_end = json::CompactValueEnd(text, key_at);
    if (key_end + 1 < text.size() && text[key_end] == ':' && text[key_end + 1] == '{') return key_at;
  }
  return std::nullopt;
}

// Loads the records of the clips map whose text begins at `at` (its brace)
// and gives the end of the map's text. A large map is read in two halves
// side by side: the second from a place that looks like the start of a
// record, which counts only when reading the first half in order arrives
// exactly there and every id of the second half sorts after the first
// half's; otherwise the first half's reading carries on through the map.
std::optional<size_t> LoadRecords(std::string_view text, size_t at, const SourceText& source, ClipStore& clips) {
  ++at;
  if (at < text.size() && text[at] == '}') return at + 1;
  std::optional<size_t> middle;
  if (text.size() - at >= kParallelLoadSize) middle = LikelyRecordStart(text, at + (text.size() - at) / 2);
  std::future<std::pair<std::optional<RecordsRead>, ClipStore>> second;
  if (middle) {
    try {
      second = std::async(std::launch::async, [text, from = *middle, source] {
        std::pair<std::optional<RecordsRead>, ClipStore> read;
        read.second.ReadFrom(source);
        read.first = LoadRecordsFrom(text, from, std::string_view::npos, read.second);
        return read;
      });
    } catch (const std::system_error&) {
      // No thread: one reading does it all.
    }
  }
  const size_t stop = second.valid() ? *middle : std::string_view::npos;
  std::optional<RecordsRead> first = LoadRecordsFrom(text, at, stop, clips);
  if (!second.valid()) return first ? std::optional<size_t>(first->at) : std::nullopt;
  auto [rest, tail] = second.get();
  if (!first) return std::nullopt;
  if (first->ended) return first->at;
  if (rest && rest->ended && clips.AppendAfter(std::move(tail))) return rest->at;
  first = LoadRecordsFrom(text, *middle, std::string_view::npos, clips);
  return first ? std::optional<size_t>(first->at) : std::nullopt;
}

}  // namespace

Result<State> State::Load(std::string_view text, SourceText source) {
  if (std::optional<State> kept = LoadKeepingTexts(text, source)) return std::move(*kept);
  return LoadReading(text);
}

std::optional<State> State::LoadKeepingTexts(std::string_view text, const SourceText& source) {
  if (!text.starts_with('{')) return std::nullopt;
  ClipStore clips;
  clips.ReadFrom(source);
  std::optional<std::pair<size_t, size_t>> clips_text;
  for (size_t at = 1;;) {
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const size_t key_end = json::CompactValueEnd(text, at);
    if (key_end >= text.size() || text[key_end] != ':') return std::nullopt;
    const std::string_view key = text.substr(at + 1, key_end - at - 2);
    // A key written with escapes might name the clips map another way.
    if (key.find('\\') != std::string_view::npos) return std::nullopt;
    const size_t value_at = key_end + 1;
    size_t end = 0;
    if (key == "clips") {
      if (clips_text || value_at >= text.size() || text[value_at] != '{') return std::nullopt;
      const std::optional<size_t> clips_end = LoadRecords(text, value_at, source, clips);
      if (!clips_end) return std::nullopt;
      end = *clips_end;
      clips_text.emplace(value_at, end);
    } else {
      end = json::CompactValueEnd(text, value_at);
    }
    if (end >= text.size()) return std::nullopt;
    if (text[end] == '}') break;
    if (text[end] != ',') return std::nullopt;
    at = end + 1;
  }
  if (!clips_text) return std::nullopt;
  // Everything but the records is read as before, from the text with an
  // empty clips map in place of the loaded one.
  SecretString rest;
  rest.reserve(text.size() - (clips_text->second - clips_text->first) + 2);
  rest.append(text.substr(0, clips_text->first));
  rest.append("{}");
  rest.append(text.substr(clips_text->second));
  auto state = LoadReading(rest);
  if (!state) return std::nullopt;
  state->clips_ = std::move(clips);
  return std::move(*state);
}

Result<State> State::LoadReading(std::string_view text) {
  State s;
  ClipLoader loader(s.clips_);
  ASSIGN_OR_RETURN(json::Value v, json::ParseStreamingMember(text, json::ReadMode::kFirstValue, "clips", loader));
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  RETURN_IF_ERROR(f.Get("deviceId", s.device_id));
  RETURN_IF_ERROR(f.Get("devicePublic", s.device_public));
  SecretString device_secret;
  RETURN_IF_ERROR(f.Get("deviceSecret", device_secret));
  RETURN_IF_ERROR(f.Get("cursor", s.cursor_));
  RETURN_IF_ERROR(f.Get("clock", s.clock_));
  RETURN_IF_ERROR(f.Get("sequence", s.sequence_));
  RETURN_IF_ERROR(f.Get("groups", s.groups_));
  if (const json::Value* outbox = f.Raw("outbox"); outbox != nullptr && !outbox->is_null()) {
    if (!outbox->is_array()) return Fail(json::WrongType(*outbox, "outbox", "array"));
    for (const json::Value& p : outbox->as_array()) {
      ASSIGN_OR_RETURN(Packet packet, Packet::FromJson(p));
      s.outbox_.push_back(std::move(packet));
    }
    s.packet_pieces_.resize(s.outbox_.size());
  }
  json::Object ingress;
  RETURN_IF_ERROR(f.Get("ingress", ingress));
  for (const auto& [packet, clip] : ingress) {
    if (!clip.is_string()) return Fail(json::WrongType(clip, "ingress", "string"));
    s.ingress_.emplace(packet, clip.as_string());
  }
  // Large members are moved, not copied, out of the parsed value.
  ASSIGN_OR_RETURN(json::Value clips, json::TakeMember(v, "clips", json::Type::kObject));
  ASSIGN_OR_RETURN(json::Value config, json::TakeMember(v, "config", json::Type::kObject));
  ASSIGN_OR_RETURN(json::Value activity, json::TakeMember(v, "activity", json::Type::kArray));
  if (clips.is_null() || s.device_id.empty()) return Fail("invalid vault state");
  ASSIGN_OR_RETURN(s.device_secret, DeviceSigningKey::FromBase64(device_secret));
  if (!config.is_null()) s.config_ = EncodedMembers(std::move(config));
  if (!activity.is_null()) s.activity_ = std::move(activity);
  return s;
}

State NewState(std::string device_id, std::string device_public, DeviceSigningKey device_secret) {
  State s;
  s.device_id = std::move(device_id);
  s.device_public = std::move(device_public);
  s.device_secret = std::move(device_secret);
  return s;
}

}  // namespace qb::core
