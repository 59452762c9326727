#include "core/capture/uri.h"

namespace qb::core {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsNonAscii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool IsUnreserved(char c) { return IsAsciiLetter(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

bool IsSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Every "%" is followed by two hexadecimal digits.
bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Characters of a registered name or user information; non-ASCII bytes
// are accepted so that internationalised names parse as written.
bool ValidComponent(std::string_view s, bool allow_colon) {
  for (char c : s) {
    if (IsUnreserved(c) || IsSubDelim(c) || IsNonAscii(c) || c == '%' || (allow_colon && c == ':')) continue;
    return false;
  }
  return ValidEscapes(s);
}

bool ValidIPLiteral(std::string_view s) {
  if (s.find(':') == std::string_view::npos) return false;
  for (char c : s) {
    if (!IsHex(c) && c != ':' && c != '.') return false;
  }
  return true;
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The host named by an authority ([userinfo "@"] host [":" port]), or
// nothing when a part of it is malformed.
std::optional<std::string> AuthorityHost(std::string_view authority) {
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (!ValidComponent(authority.substr(0, at), true)) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  std::string_view after_host;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (!ValidIPLiteral(host)) return std::nullopt;
    after_host = authority.substr(close + 1);
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (!ValidComponent(host, false)) return std::nullopt;
    after_host = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (!after_host.empty() && (after_host[0] != ':' || !AllDigits(after_host.substr(1)))) return std::nullopt;
  return Unescape(host);
}

// The authority after "//": it ends at the first "/", "?" or "#".
std::string_view AuthorityOf(std::string_view after_slashes) {
  return after_slashes.substr(0, after_slashes.find_first_of("/?#"));
}

}  // namespace

std::optional<std::string> WebURLHost(std::string_view url) {
  const size_t slashes = url.find("://");
  if (slashes == std::string_view::npos) return std::nullopt;
  return AuthorityHost(AuthorityOf(url.substr(slashes + 3)));
}

bool IsBareHostName(std::string_view text) {
  if (text.empty() || text.find_first_of(" /:@?#*") != std::string_view::npos) return false;
  const std::optional<std::string> host = AuthorityHost(AuthorityOf(text));
  return host.has_value() && *host == text;
}

bool IsAbsoluteURI(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  if (text.empty() || !IsAsciiLetter(text[0])) return false;
  size_t colon = 1;
  while (colon < text.size() && text[colon] != ':') {
    const char c = text[colon];
    if (!IsAsciiLetter(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
    ++colon;
  }
  if (colon == text.size()) return false;
  std::string_view rest = text.substr(colon + 1);
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!ValidEscapes(rest.substr(hash + 1))) return false;
    rest = rest.substr(0, hash);
  }
  if (!rest.starts_with('/')) return true;
  rest = rest.substr(0, rest.find('?'));
  if (rest.starts_with("//")) {
    const std::string_view authority = AuthorityOf(rest.substr(2));
    if (!AuthorityHost(authority)) return false;
    rest = rest.substr(2 + authority.size());
  }
  return ValidEscapes(rest);
}

}  // namespace qb::core
