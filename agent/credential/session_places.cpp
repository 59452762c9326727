/*
 * Locates the desktop session's runtime directory and bus address, first from the environment and
 * then from this user's entry under `run_user`. SessionBusAddress relies on RuntimeDirectory and
 * escapes the socket path with AddressValue.
 */
#include "agent/credential/session_places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qb::agent::credential {
namespace {

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  // Unset and set-but-empty both count as absent, so callers never receive an empty value.
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

// A D-Bus address value keeps only these bytes as they are; every other
// byte is written as "%" and two hexadecimal digits.
bool IsAddressByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '/' || c == '.' || c == '\\' || c == '*';
}

std::string AddressValue(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAddressByte(c)) {
      out.push_back(ch);
      continue;
    }
    char escaped[4];
    // Three characters plus the terminator fit in four bytes; a space, byte 0x20, becomes "%20".
    std::snprintf(escaped, sizeof escaped, "%%%02x", c);
    out.append(escaped);
  }
  return out;
}

}  // namespace

std::optional<std::string> RuntimeDirectory(std::string_view run_user) {
  if (auto dir = Variable("XDG_RUNTIME_DIR"); dir && dir->front() == '/') return dir;
  const uid_t uid = ::getuid();
  const std::string dir = std::string(run_user) + "/" + std::to_string(uid);
  struct stat info {};
  // lstat refuses a symbolic link instead of following it, and masking with 07777 drops the file
  // type so only exactly 0700 passes; 0755 or 0770 fail.
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
      (info.st_mode & 07777) != 0700) {
    return std::nullopt;
  }
  return dir;
}

std::optional<std::string> SessionBusAddress(std::string_view run_user) {
  if (auto address = Variable("DBUS_SESSION_BUS_ADDRESS")) return address;
  const std::optional<std::string> dir = RuntimeDirectory(run_user);
  if (!dir) return std::nullopt;
  const std::string bus = *dir + "/bus";
  struct stat info {};
  if (::lstat(bus.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) {
    return std::nullopt;
  }
  return "unix:path=" + AddressValue(bus);
}

}  // namespace qb::agent::credential
