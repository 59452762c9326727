#include "preview/rtf.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "preview/charset.h"
#include "preview/limits.h"
#include "preview/messages.h"

namespace qb::preview {
namespace {

constexpr std::size_t kMaxGroupDepth = 256;
// The text limit as the scan counts it, in UTF-16 code units before encoding.
constexpr std::size_t kMaxCodeUnits = limits::kMaxText / 2;
constexpr std::string_view kHeader = "{\\rtf";
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

constexpr std::int64_t kMinUnicodeValue = -32768;
constexpr std::int64_t kMaxUnicodeValue = 65535;
constexpr std::int64_t kMaxFallback = 32;
constexpr std::int64_t kDefaultCodePage = 1252;
constexpr std::array<std::int64_t, 4> kCodePages = {0, 936, 1252, 54936};
constexpr std::array<std::int64_t, 2> kGb18030CodePages = {936, 54936};

// Destinations whose content is not part of the text.
constexpr auto kSkippedDestinations = std::to_array<std::string_view>({
    "info", "pict", "object", "filetbl", "fldinst", "fonttbl", "colortbl", "xmlnstbl",
    "datastore", "themedata", "stylesheet"});

struct TextWord {
  std::string_view word;
  char16_t output;
};
constexpr auto kTextWords = std::to_array<TextWord>({
    {"par", u'\n'},
    {"line", u'\n'},
    {"tab", u'\t'},
    {"lquote", u'\u2019'},
    {"rquote", u'\u2019'},
    {"ldblquote", u'"'},
    {"rdblquote", u'"'},
    {"bullet", u'\u2022'},
    {"emdash", u'\u2014'},
    {"endash", u'\u2013'},
});

bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
std::uint8_t HexValue(char c) {
  if (IsDigit(c)) return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return static_cast<std::uint8_t>(c - 'A' + 10);
}

template <typename T, std::size_t N>
bool Contains(const std::array<T, N>& values, const T& value) {
  return std::ranges::find(values, value) != values.end();
}

// A control word with its optional numeric parameter.
struct ControlWord {
  std::string_view word;
  std::optional<std::int64_t> parameter;
};

// The state a group restores when it closes.
struct GroupState {
  bool skip;
  std::int64_t uc;
};

// One scan over one document; all its state lives here.
class Scanner {
 public:
  explicit Scanner(std::string_view data) : data_(data) {}

  qb::Result<std::string> Run() {
    while (position_ < data_.size()) {
      if (output_.size() > kMaxCodeUnits) return Fail(messages::kTextTooLarge);
      RETURN_IF_ERROR(Step());
    }
    RETURN_IF_ERROR(Flush());
    if (!groups_.empty()) return Fail(messages::kUnclosedRtfGroup);
    return Finish();
  }

 private:
  qb::Status Step() {
    const char byte = data_[position_];
    switch (byte) {
      case '{':
        return OpenGroup();
      case '}':
        return CloseGroup();
      case '\r':
      case '\n':
        ++position_;
        return {};
      case '\\':
        return Escape();
      default:
        TakeCharacter([&] { pending_ += byte; });
        ++position_;
        return {};
    }
  }

  qb::Status OpenGroup() {
    RETURN_IF_ERROR(Flush());
    if (groups_.size() == kMaxGroupDepth) return Fail(messages::kRtfNestingTooDeep);
    groups_.push_back({.skip = skip_, .uc = uc_});
    ++position_;
    return {};
  }

  qb::Status CloseGroup() {
    RETURN_IF_ERROR(Flush());
    if (groups_.empty()) return Fail(messages::kInvalidRtfNesting);
    skip_ = groups_.back().skip;
    uc_ = groups_.back().uc;
    groups_.pop_back();
    ++position_;
    return {};
  }

  // A character of the text: dropped as the fallback of a Unicode escape,
  // dropped in a skipped destination, otherwise kept by `keep`.
  void TakeCharacter(const auto& keep) {
    if (fallback_ > 0) {
      --fallback_;
    } else if (!skip_) {
      keep();
    }
  }

  qb::Status Escape() {
    if (position_ + 1 == data_.size()) return Fail(messages::kInvalidRtfEscape);
    const char next = data_[position_ + 1];
    if (next == '\'') return HexEscape();
    RETURN_IF_ERROR(Flush());
    if (IsLowerLetter(next)) {
      ++position_;
      return ControlWordAtPosition();
    }
    position_ += 2;
    switch (next) {
      case '*':
        skip_ = true;
        break;
      case '~':
        TakeCharacter([this] { output_ += u'\u00A0'; });
        break;
      case '_':
        TakeCharacter([this] { output_ += u'\u2011'; });
        break;
      case '-':
        TakeCharacter([] {});
        break;
      case '\\':
      case '{':
      case '}':
        TakeCharacter([this, next] { output_ += static_cast<char16_t>(next); });
        break;
      default:
        break;  // other control symbols carry no text
    }
    return {};
  }

  // Hexadecimal escapes go to the pending bytes undecoded, so consecutive
  // escapes can form one multi-byte character.
  qb::Status HexEscape() {
    if (data_.size() - position_ < 4 || !IsHexDigit(data_[position_ + 2]) ||
        !IsHexDigit(data_[position_ + 3])) {
      return Fail(messages::kInvalidRtfHexEscape);
    }
    const auto value = static_cast<char>(HexValue(data_[position_ + 2]) * 16 +
                                         HexValue(data_[position_ + 3]));
    TakeCharacter([&] { pending_ += value; });
    position_ += 4;
    return {};
  }

  // Reads the control word that starts at position_ and applies it.
  qb::Status ControlWordAtPosition() {
    ASSIGN_OR_RETURN(const ControlWord control, ReadControlWord());
    const auto [word, parameter] = control;
    if (word == "bin") {
      // Binary data is skipped unseen, whatever the state.
      const std::int64_t length = parameter.value_or(0);
      if (length < 0 || static_cast<std::uint64_t>(length) > data_.size() - position_) {
        return Fail(messages::kInvalidRtfBinaryLength);
      }
      position_ += static_cast<std::size_t>(length);
      return {};
    }
    if (Contains(kSkippedDestinations, word)) skip_ = true;
    if (skip_) return {};
    if (word == "u") {
      if (!parameter || *parameter < kMinUnicodeValue || *parameter > kMaxUnicodeValue) {
        return Fail(messages::kInvalidRtfUnicode);
      }
      // A negative value stands for value + 65536, which keeps the low 16 bits.
      output_ += static_cast<char16_t>(*parameter & 0xFFFF);
      fallback_ = uc_;
      return {};
    }
    if (word == "uc") {
      const std::int64_t count = parameter.value_or(0);
      if (count < 0 || count > kMaxFallback) return Fail(messages::kInvalidRtfFallback);
      uc_ = count;
      return {};
    }
    if (word == "ansicpg") {
      const std::int64_t code_page = parameter.value_or(0);
      if (!Contains(kCodePages, code_page)) return Fail(messages::kUnsupportedRtfEncoding);
      code_page_ = code_page;
      return {};
    }
    const auto* text = std::ranges::find(kTextWords, word, &TextWord::word);
    if (text != kTextWords.end()) output_ += text->output;
    return {};
  }

  // The word is the run of lower-case letters; an optional '-' and digits
  // form its parameter; one space after it belongs to it.
  qb::Result<ControlWord> ReadControlWord() {
    const std::size_t word_start = position_;
    while (position_ < data_.size() && IsLowerLetter(data_[position_])) ++position_;
    ControlWord control{.word = data_.substr(word_start, position_ - word_start), .parameter = {}};
    const std::size_t number_start = position_;
    if (position_ < data_.size() && data_[position_] == '-') ++position_;
    while (position_ < data_.size() && IsDigit(data_[position_])) ++position_;
    if (position_ > number_start) {
      std::int64_t value = 0;
      const char* end = data_.data() + position_;
      const auto [stop, error] = std::from_chars(data_.data() + number_start, end, value);
      if (error != std::errc() || stop != end) return Fail(messages::kInvalidRtfNumber);
      control.parameter = value;
    }
    if (position_ < data_.size() && data_[position_] == ' ') ++position_;
    return control;
  }

  // Decodes the pending bytes in the current code page into the output.
  qb::Status Flush() {
    if (pending_.empty()) return {};
    if (Contains(kGb18030CodePages, code_page_)) {
      RETURN_IF_ERROR(FlushGb18030());
    } else {
      for (const char byte : pending_) output_ += Windows1252(static_cast<unsigned char>(byte));
    }
    pending_.clear();
    return {};
  }

  qb::Status FlushGb18030() {
    if (!gb18030_) {
      ASSIGN_OR_RETURN(gb18030_, Converter::Open(kGb18030, NativeUtf16()));
    }
    decoded_.clear();
    if (!gb18030_->Convert(pending_, decoded_)) return Fail(messages::kInvalidRtfEncoding);
    const std::size_t used = output_.size();
    output_.resize(used + decoded_.size() / sizeof(char16_t));
    std::memcpy(output_.data() + used, decoded_.data(), decoded_.size());
    return {};
  }

  qb::Result<std::string> Finish() {
    ASSIGN_OR_RETURN(Converter converter, Converter::Open(NativeUtf16(), kUtf8));
    std::string text;
    converter.ConvertReplacing(
        std::string_view(reinterpret_cast<const char*>(output_.data()),
                         output_.size() * sizeof(char16_t)),
        text, sizeof(char16_t), kReplacementCharacter);
    if (text.size() > limits::kMaxText) return Fail(messages::kTextTooLarge);
    if (text.ends_with('\0')) text.pop_back();
    return text;
  }

  const std::string_view data_;
  std::size_t position_ = 0;
  std::u16string output_;
  std::string pending_;  // text bytes not yet decoded
  std::string decoded_;  // scratch space of FlushGb18030
  std::int64_t code_page_ = kDefaultCodePage;
  bool skip_ = false;  // inside a destination whose text is dropped
  std::int64_t uc_ = 1;  // fallback characters after each Unicode escape
  std::int64_t fallback_ = 0;  // fallback characters still to drop
  std::vector<GroupState> groups_;
  std::optional<Converter> gb18030_;  // opened on first use
};

bool HasHeader(std::string_view data) {
  const std::size_t start = data.find_first_not_of(kWhiteSpace);
  return start != std::string_view::npos && data.substr(start).starts_with(kHeader);
}

}  // namespace

qb::Result<std::string> rtfText(std::string_view data) {
  if (!HasHeader(data)) return Fail(messages::kInvalidRtf);
  return Scanner(data).Run();
}

}  // namespace qb::preview
