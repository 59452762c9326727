#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"

namespace qb::cloud {

// Delivers sign-in codes as RFC 5322 message files in a directory, from
// where a mail transfer agent (or a person) takes them.
// Thread contract: safe for concurrent use.
class MailDrop {
 public:
  MailDrop(std::string dir, FileSystem& fs = RealFileSystem()) : dir_(std::move(dir)), fs_(fs) {}

  // Writes one message; the file appears complete or not at all.
  [[nodiscard]] Status SendCode(std::string_view email, std::string_view code, int64_t now_millis);

  // The message text (CRLF line ends), without file handling.
  static std::string Message(std::string_view email, std::string_view code, int64_t now_millis,
                             std::string_view message_id);

 private:
  // Constant after construction.
  const std::string dir_;
  FileSystem& fs_;
};

}  // namespace qb::cloud
