/*
 * Builds a plain-text sign-in mail and drops it into a directory as one file. SendCode makes a
 * random 32-character hex id, uses it in both the file name and the Message-ID header, and passes
 * the text from Message to WriteFileAtomic with temporary-name affixes.
 */
#include "cloud/mail.h"

#include <ctime>

#include "base/encoding.h"
#include "cloud/messages.h"
#include "base/random.h"

namespace qb::cloud {
namespace {

// RFC 5322 date-time in UTC, for example "Wed, 16 Dec 2026 16:23:59 +0000".
std::string MailDate(int64_t now_millis) {
  // Integer division truncates the milliseconds, so 1500 ms becomes second 1.
  const std::time_t seconds = static_cast<std::time_t>(now_millis / 1000);
  std::tm tm{};
  // tm_wday counts from Sunday as 0 and tm_mon from January as 0, matching the order of the two
  // tables below; tm_year counts from 1900.
  gmtime_r(&seconds, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace

std::string MailDrop::Message(std::string_view email, std::string_view code, int64_t now_millis,
                              std::string_view message_id) {
  std::string m;
  m += "From: Quenbrook <no-reply@localhost>\r\n";
  m += "To: <" + std::string(email) + ">\r\n";
  m += "Subject: " + std::string(texts::kMailSubject) + "\r\n";
  m += "Date: " + MailDate(now_millis) + "\r\n";
  m += "Message-ID: <" + std::string(message_id) + "@localhost>\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=utf-8\r\n";
  m += "Content-Transfer-Encoding: 7bit\r\n";
  // The empty line ends the header block; everything after it is the body.
  m += "\r\n";
  m += "Your sign-in code is " + std::string(code) + ".\r\n";
  m += "It is valid for 10 minutes and can be used once.\r\n";
  return m;
}

Status MailDrop::SendCode(std::string_view email, std::string_view code, int64_t now_millis) {
  uint8_t raw[16];
  RETURN_IF_ERROR(qb::RandomBytes(raw));
  const std::string id = HexEncode(raw);
  // For example "1700000000000-<32 hex digits>.eml"; two sends in one millisecond still get
  // different names through the random id.
  const std::string name = std::to_string(now_millis) + "-" + id + ".eml";
  return WriteFileAtomic(fs_, dir_, name, Message(email, code, now_millis, id), ".mail-", ".tmp");
}

}  // namespace qb::cloud
