#include "core/capture/patterns.h"

#include <re2/re2.h>

namespace qb::core {
namespace {

RE2::Options CaseInsensitive() {
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  return options;
}

// The whole link is the one capturing group, so FindAndConsume hands it out.
const RE2& WebURLs() {
  static const RE2 pattern("(https?://[^\\s<>\"'，。]+)", CaseInsensitive());
  return pattern;
}

const RE2& SensitiveContent() {
  static const RE2 pattern(
      "-----BEGIN [A-Z ]*PRIVATE KEY-----"
      "|\\b(?:password|passwd|api[_-]?key|access[_-]?token|secret)\\s*[:=]\\s*\\S+"
      "|(?:密码|验证码)\\s*[:：]?\\s*[A-Za-z0-9]{4,}"
      "|\\b(?:sk-[A-Za-z0-9_-]{20,}|AKIA[A-Z0-9]{16})\\b",
      CaseInsensitive());
  return pattern;
}

}  // namespace

std::vector<std::string_view> FindWebURLs(std::string_view text) {
  std::vector<std::string_view> out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  while (RE2::FindAndConsume(&input, WebURLs(), &match)) {
    out.emplace_back(match.data(), match.size());
  }
  return out;
}

bool LooksSensitive(std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), SensitiveContent());
}

}  // namespace qb::core
