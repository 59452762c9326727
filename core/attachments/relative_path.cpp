/*
 * Checks a folder clip's relative path one "/"-separated segment at a time. It rejects at the
 * first unsafe segment, using fixed checks plus two patterns compiled once: one for characters
 * forbidden in file names, one for reserved device names.
 */
#include "core/attachments/relative_path.h"

#include <re2/re2.h>

#include "core/attachments/messages.h"

namespace qb::core {
namespace {

// The patterns are fixed literals, so RE2's error logging is turned off.
RE2::Options Quiet() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

const RE2& forbiddenPath() {
  static const RE2 pattern(R"([\\:*?"<>|\x00-\x1f])", Quiet());
  return pattern;
}

const RE2& reservedName() {
  // The match is case-insensitive and needs the name to stand alone or be followed by a dot. So
  // "NUL", "com1" and "Con.txt" fail, but "console" passes, because the "s" after "con" is neither
  // "." nor the end.
  static const RE2 pattern(R"((?i)^(con|prn|aux|nul|com[1-9]|lpt[1-9])(?:\.|$))", Quiet());
  return pattern;
}

bool SafeSegment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  // A segment ending in "." or a space is refused, for example "notes." or "draft ".
  if (segment.back() == '.' || segment.back() == ' ') return false;
  const re2::StringPiece piece(segment.data(), segment.size());
  return !RE2::PartialMatch(piece, forbiddenPath()) && !RE2::PartialMatch(piece, reservedName());
}

}  // namespace

Status validateRelative(std::string_view path) {
  if (path.empty() || path.front() == '/') return Fail(attachment_message::kUnsafeRelativePath);
  while (true) {
    const size_t slash = path.find('/');
    if (!SafeSegment(path.substr(0, slash))) return Fail(attachment_message::kUnsafeRelativePath);
    // A trailing or doubled slash leaves an empty segment for the next pass. For example, "a/"
    // becomes "" after the prefix is removed, and SafeSegment("") fails.
    if (slash == std::string_view::npos) return {};
    path.remove_prefix(slash + 1);
  }
}

}  // namespace qb::core
