#include "preview/xml_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/text_buffer.h"
#include "preview/decimal.h"
#include "preview/limits.h"
#include "preview/messages.h"
#include "preview/xml_reader.h"

namespace qb::preview {
namespace {

constexpr int kMaxDepth = 256;

constexpr std::array<std::string_view, 7> kLineEndingElements = {
    "p", "h1", "h2", "tr", "div", "row", "section"};
constexpr std::array<std::string_view, 2> kCellEndingElements = {"tc", "table-cell"};

bool IsOneOf(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

class TextHandler : public XmlHandler {
 public:
  // The text is never longer than the document it comes from: markup and
  // references shrink, and each element adds at most one byte.
  explicit TextHandler(std::size_t document_size) {
    ReserveText(text_, std::min(document_size, limits::kMaxText + 1));
  }

  std::string& text() { return text_; }

  qb::Status StartElement(std::string_view name, const XmlAttributes&) override {
    if (++depth_ > kMaxDepth) return Fail(messages::kNestingTooDeep);
    if (name == "tab") {
      text_ += '\t';
    } else if (name == "br" || name == "cr") {
      text_ += '\n';
    }
    return CheckSize();
  }

  qb::Status EndElement(std::string_view name) override {
    if (IsOneOf(name, kLineEndingElements)) {
      text_ += '\n';
    } else if (IsOneOf(name, kCellEndingElements)) {
      text_ += '\t';
    }
    --depth_;
    return CheckSize();
  }

  qb::Status Text(std::string_view text) override {
    text_ += text;
    return CheckSize();
  }

  const char* MalformedMessage() const override { return messages::kInvalidXml; }

 private:
  qb::Status CheckSize() const {
    if (text_.size() > limits::kMaxText) return Fail(messages::kTextTooLarge);
    return {};
  }

  std::string text_;
  int depth_ = 0;
};

class SharedStringsHandler : public XmlHandler {
 public:
  SharedStrings& items() { return items_; }

  qb::Status StartElement(std::string_view name, const XmlAttributes&) override {
    if (name == "si") {
      items_.StartItem();
      in_item_ = true;
    } else if (name == "t") {
      in_text_ = true;
    }
    return {};
  }

  qb::Status EndElement(std::string_view name) override {
    if (name == "t") {
      in_text_ = false;
    } else if (name == "si") {
      items_.EndItem();
      in_item_ = false;
    }
    return {};
  }

  qb::Status Text(std::string_view text) override {
    if (in_item_ && in_text_) items_.Append(text);
    return {};
  }

  const char* MalformedMessage() const override { return messages::kInvalidSharedStrings; }

 private:
  SharedStrings items_;
  bool in_item_ = false;
  bool in_text_ = false;
};

// One cell as read from a worksheet's "c" element.
struct Cell {
  std::string ref;     // attribute "r", such as A1
  std::string kind;    // attribute "t": "s" shared string, "inlineStr" inline string
  std::string value;   // text of the child "v"
  std::string inline_text;  // text of the child "t" of the child "is"
};

// Reads a worksheet cell by cell. Inside a cell only the direct text of "v"
// and of "is"/"t" counts; everything else there, rows included, is skipped.
class SheetHandler : public XmlHandler {
 public:
  explicit SheetHandler(const SharedStrings& shared) : shared_(shared) {}

  std::string& text() { return text_; }

  qb::Status StartElement(std::string_view name, const XmlAttributes& attributes) override {
    if (cell_depth_ > 0) {
      ++cell_depth_;
      if (cell_depth_ == kChildDepth && name == "v") {
        Collect(cell_.value);
      } else if (cell_depth_ == kChildDepth && name == "is") {
        in_inline_ = true;
      } else if (cell_depth_ == kGrandchildDepth && in_inline_ && name == "t") {
        Collect(cell_.inline_text);
      }
      return {};
    }
    if (name == "c") {
      cell_ = Cell{.ref = std::string(attributes.Find("r")),
                   .kind = std::string(attributes.Find("t")),
                   .value = {},
                   .inline_text = {}};
      cell_depth_ = 1;
    }
    return {};
  }

  qb::Status EndElement(std::string_view name) override {
    if (cell_depth_ > 0) {
      if (cell_depth_ == target_depth_) target_ = nullptr;
      if (cell_depth_ == kChildDepth && name == "is") in_inline_ = false;
      if (--cell_depth_ == 0) WriteCell();
    } else if (name == "row") {
      text_ += '\n';
    }
    return CheckSize();
  }

  qb::Status Text(std::string_view text) override {
    // Text of elements nested in "v" or "t" is not theirs.
    if (target_ != nullptr && cell_depth_ == target_depth_) *target_ += text;
    return CheckSize();
  }

  const char* MalformedMessage() const override {
    return cell_depth_ > 0 ? messages::kInvalidCell : messages::kInvalidWorksheet;
  }

 private:
  static constexpr int kChildDepth = 2;
  static constexpr int kGrandchildDepth = 3;

  // A repeated element replaces what an earlier one gave.
  void Collect(std::string& field) {
    field.clear();
    target_ = &field;
    target_depth_ = cell_depth_;
  }

  void WriteCell() {
    text_ += cell_.ref;
    text_ += ": ";
    text_ += CellText();
    text_ += '\t';
  }

  std::string_view CellText() const {
    if (cell_.kind == "s") {
      const std::optional<std::int64_t> index = ParseDecimal(cell_.value);
      if (index && *index >= 0 && static_cast<std::uint64_t>(*index) < shared_.size()) {
        return shared_[static_cast<std::size_t>(*index)];
      }
    } else if (cell_.kind == "inlineStr") {
      return cell_.inline_text;
    }
    return cell_.value;
  }

  qb::Status CheckSize() const {
    if (text_.size() > limits::kMaxText) return Fail(messages::kWorksheetTooLarge);
    return {};
  }

  const SharedStrings& shared_;
  std::string text_;
  Cell cell_;
  int cell_depth_ = 0;       // 1 directly inside "c", 0 outside any cell
  bool in_inline_ = false;   // inside the cell's "is"
  std::string* target_ = nullptr;  // the cell field that takes text now
  int target_depth_ = 0;           // the cell depth of target_'s element
};

}  // namespace

qb::Result<std::string> xmlText(ByteSource& source) {
  TextHandler handler(source.SizeHint());
  RETURN_IF_ERROR(ReadXml(source, handler));
  return std::move(handler.text());
}

qb::Result<std::string> xmlText(std::string_view data) {
  MemorySource source(data);
  return xmlText(source);
}

qb::Result<SharedStrings> sharedStrings(ByteSource& source) {
  SharedStringsHandler handler;
  handler.items().Reserve(source.SizeHint());
  RETURN_IF_ERROR(ReadXml(source, handler));
  return std::move(handler.items());
}

qb::Result<SharedStrings> sharedStrings(std::string_view data) {
  MemorySource source(data);
  return sharedStrings(source);
}

qb::Result<std::string> sheetText(ByteSource& source, const SharedStrings& shared) {
  SheetHandler handler(shared);
  RETURN_IF_ERROR(ReadXml(source, handler));
  return std::move(handler.text());
}

qb::Result<std::string> sheetText(std::string_view data, const SharedStrings& shared) {
  MemorySource source(data);
  return sheetText(source, shared);
}

}  // namespace qb::preview
