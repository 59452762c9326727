#include "base/json/reader.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace qb::json {
namespace {

// The typed number events of RapidJSON's SAX handlers, never called: numbers
// arrive as RawNumber.
struct RawNumbersOnly {
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
};

// Builds values from RapidJSON's SAX events. Containers under construction
// sit on an explicit stack; objects collect members in a vector first and
// become maps when they close (a repeated key keeps its last value). With
// limits, members of the top-level object not asked for are skipped (their
// events counted for depth, nothing built) and the values built are counted.
// With a sink, the members of one top-level member go to the sink instead
// of into their object.
class Builder : public RawNumbersOnly {
 public:
  Builder() = default;
  explicit Builder(const ReadLimits* limits) : limits_(limits) {}
  Builder(std::string_view streamed, MemberSink* sink) : streamed_(streamed), sink_(sink) {}
  explicit Builder(const LargeText* large) : large_(large) {}

  bool Null() { return Put(Value()); }
  bool Bool(bool b) { return Put(Value(b)); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    return Put(Value(Number{std::string(s, n)}));
  }
  // Texts are held as the writers will write them (every invalid UTF-8
  // byte as U+FFFD), so a value read and kept is the value read back after
  // it was saved, and two keys cannot become one on the way.
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (large_next_ && skipped_depth_ == 0) {
      if (Status taken = large_->sink(std::string_view(s, n)); !taken) {
        sink_error_ = std::move(taken.error());
        return false;
      }
      return Put(Value());
    }
    return Put(Value(ReplaceInvalidUtf8(std::string_view(s, n))));
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (skipped_depth_ > 0) return true;
    const std::string key = ReplaceInvalidUtf8(std::string_view(s, n));
    if (limits_ != nullptr && stack_.size() == 1 &&
        std::find(limits_->members.begin(), limits_->members.end(), key) == limits_->members.end()) {
      skipping_member_ = true;
      return true;
    }
    stream_next_ = sink_ != nullptr && stack_.size() == 1 && key == streamed_;
    // While a member of the top level is open, the top frame's pending key
    // names it.
    large_next_ = large_ != nullptr && stack_.size() == 2 && stack_[0].pending_key == large_->object &&
                  key == large_->member;
    stack_.back().pending_key.assign(key);
    return true;
  }
  bool StartObject() { return Open(true); }
  bool EndObject(rapidjson::SizeType) {
    if (skipped_depth_ > 0) return Close();
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Object object;
    for (auto& [key, value] : frame.members) object.insert_or_assign(std::move(key), std::move(value));
    return Put(Value(std::move(object)));
  }
  bool StartArray() { return Open(false); }
  bool EndArray(rapidjson::SizeType) {
    if (skipped_depth_ > 0) return Close();
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return Put(Value(std::move(frame.elements)));
  }

  bool depth_exceeded() const { return depth_exceeded_; }
  bool budget_exceeded() const { return budget_exceeded_; }
  const std::optional<Error>& sink_error() const { return sink_error_; }
  Value TakeResult() { return std::move(result_); }

 private:
  struct Frame {
    bool is_object;
    bool streamed;  // members go to the sink; the object stays empty
    std::string pending_key;
    Record members;
    Array elements;
  };

  bool Open(bool is_object) {
    if (stack_.size() + skipped_depth_ >= kMaxDepth) {
      depth_exceeded_ = true;
      return false;
    }
    if (skipped_depth_ > 0 || std::exchange(skipping_member_, false)) {
      ++skipped_depth_;
      return true;
    }
    if (!Count()) return false;
    large_next_ = false;
    // While the top-level object is open, its pending key names this value.
    if (large_ != nullptr && large_->begin && stack_.size() == 1 && stack_[0].pending_key == large_->object) {
      large_->begin();
    }
    const bool streamed = std::exchange(stream_next_, false) && is_object;
    if (streamed) sink_->Begin();
    stack_.push_back(Frame{is_object, streamed, {}, {}, {}});
    return true;
  }

  // Ends a container inside a skipped member.
  bool Close() {
    --skipped_depth_;
    return true;
  }

  // Counts one more value built against the budget.
  bool Count() {
    if (limits_ == nullptr) return true;
    if (++values_ > limits_->max_values) {
      budget_exceeded_ = true;
      return false;
    }
    return true;
  }

  bool Put(Value v) {
    if (skipped_depth_ > 0 || std::exchange(skipping_member_, false)) return true;
    stream_next_ = false;
    large_next_ = false;
    if (!v.is_array() && !v.is_object() && !Count()) return false;
    if (stack_.empty()) {
      result_ = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.streamed) {
      if (Status taken = sink_->Member(std::move(top.pending_key), std::move(v)); !taken) {
        sink_error_ = std::move(taken.error());
        return false;
      }
    } else if (top.is_object) {
      top.members.emplace_back(std::move(top.pending_key), std::move(v));
    } else {
      top.elements.push_back(std::move(v));
    }
    return true;
  }

  const ReadLimits* limits_ = nullptr;  // none: build everything
  std::string_view streamed_;           // the top-level member whose members stream
  MemberSink* sink_ = nullptr;          // none: nothing streams
  bool stream_next_ = false;            // the next value is the streamed member
  const LargeText* large_ = nullptr;    // none: every text is built
  bool large_next_ = false;             // the next value is the large text
  std::optional<Error> sink_error_;
  std::vector<Frame> stack_;
  Value result_;
  bool depth_exceeded_ = false;
  bool budget_exceeded_ = false;
  bool skipping_member_ = false;  // the next value belongs to a skipped member
  size_t skipped_depth_ = 0;      // containers open inside a skipped member
  size_t values_ = 0;
};

// RapidJSON's in-place stream over a span: decoded strings are written back
// over the text they were read from, and the end of the span reads as a NUL,
// as the end of input does for the memory stream.
class InPlaceStream {
 public:
  using Ch = char;
  explicit InPlaceStream(std::span<char> text) : head_(text.data()), src_(text.data()), end_(text.data() + text.size()) {}
  Ch Peek() const { return src_ == end_ ? '\0' : *src_; }
  Ch Take() { return src_ == end_ ? '\0' : *src_++; }
  size_t Tell() const { return static_cast<size_t>(src_ - head_); }
  Ch* PutBegin() { return dst_ = src_; }
  void Put(Ch c) { *dst_++ = c; }
  size_t PutEnd(Ch* begin) { return static_cast<size_t>(dst_ - begin); }
  void Flush() {}

 private:
  char* head_;
  char* src_;
  char* end_;
  char* dst_ = nullptr;
};

}  // namespace
}  // namespace qb::json

// The reader copies a stream it may copy while reading a number and leaves
// the original at the number's start, where in-place reading expects it.
template <>
struct rapidjson::StreamTraits<qb::json::InPlaceStream> {
  enum { copyOptimization = 1 };
};

namespace qb::json {
namespace {

// Hands the top-level members asked for to a callback, building nothing.
class MemberScanner : public RawNumbersOnly {
 public:
  MemberScanner(std::span<const std::string_view> keys, const std::function<void(size_t, const std::string_view*)>& found)
      : keys_(keys), found_(found) {}

  bool Null() { return Found(nullptr); }
  bool Bool(bool) { return Found(nullptr); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return Found(nullptr); }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    const std::string_view text(s, n);
    return Found(&text);
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (depth_ != 1) return true;
    const auto key = std::find(keys_.begin(), keys_.end(), std::string_view(s, n));
    wanted_ = key == keys_.end() ? kNone : static_cast<size_t>(key - keys_.begin());
    return true;
  }
  bool StartObject() { return Open(); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

 private:
  static constexpr size_t kNone = SIZE_MAX;

  bool Found(const std::string_view* text) {
    if (depth_ == 1 && wanted_ != kNone) found_(std::exchange(wanted_, kNone), text);
    return true;
  }
  bool Open() {
    Found(nullptr);
    return ++depth_ < kMaxDepth;
  }
  bool Close() {
    --depth_;
    return true;
  }

  std::span<const std::string_view> keys_;
  const std::function<void(size_t, const std::string_view*)>& found_;
  size_t depth_ = 0;
  size_t wanted_ = kNone;  // the key index of the member whose value is next
};

template <unsigned kExtraFlags, typename Stream>
Result<Value> Read(Stream& stream, size_t size, ReadMode mode, Builder& builder) {
  rapidjson::Reader reader;
  constexpr unsigned kFlags = kExtraFlags | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult ok =
      mode == ReadMode::kFirstValue
          ? reader.Parse<kFlags | rapidjson::kParseStopWhenDoneFlag>(stream, builder)
          : reader.Parse<kFlags>(stream, builder);
  if (builder.depth_exceeded()) return Fail("json: nesting too deep");
  if (builder.budget_exceeded()) return Fail("json: too many values");
  if (builder.sink_error()) return Fail(*builder.sink_error());
  if (!ok) {
    return Fail(std::string("json: ") + rapidjson::GetParseError_En(ok.Code()) + " at offset " +
                std::to_string(ok.Offset()));
  }
  // Both streams report a NUL byte as the end of input, so RapidJSON's own
  // "nothing after the value" check stops at the first NUL.
  if (mode == ReadMode::kExact && stream.Tell() != size) {
    return Fail("json: " + std::string(rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular)) +
                " at offset " + std::to_string(stream.Tell()));
  }
  return builder.TakeResult();
}

Result<Value> Read(std::string_view text, ReadMode mode, Builder& builder) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  return Read<0>(stream, text.size(), mode, builder);
}

}  // namespace

Result<Value> Parse(std::string_view text, ReadMode mode) {
  Builder builder;
  return Read(text, mode, builder);
}

Result<Value> ParseMembers(std::string_view text, ReadMode mode, const ReadLimits& limits) {
  Builder builder(&limits);
  return Read(text, mode, builder);
}

Status ScanMembers(std::string_view text, std::span<const std::string_view> keys,
                   const std::function<void(size_t, const std::string_view*)>& found) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  MemberScanner scanner(keys, found);
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (const rapidjson::ParseResult ok = reader.Parse<kFlags>(stream, scanner); !ok) {
    return Fail(std::string("json: ") + rapidjson::GetParseError_En(ok.Code()) + " at offset " +
                std::to_string(ok.Offset()));
  }
  return {};
}

Result<Value> ParseInPlace(std::span<char> text, ReadMode mode, const LargeText& large) {
  Builder builder(&large);
  InPlaceStream stream(text);
  return Read<rapidjson::kParseInsituFlag>(stream, text.size(), mode, builder);
}

Result<Value> ParseStreamingMember(std::string_view text, ReadMode mode, std::string_view name, MemberSink& sink) {
  Builder builder(name, &sink);
  return Read(text, mode, builder);
}

}  // namespace qb::json
