#include "sync/endpoint.h"

#include <cctype>

#include "sync/messages.h"

namespace qb::sync {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// A part of a parsed URL; empty when the URL has none.
std::string Part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

bool HasPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  const bool present = curl_url_get(url, part, &value, 0) == CURLUE_OK && value != nullptr;
  curl_free(value);
  return present;
}

bool IsLocalHost(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

Result<Endpoint> Endpoint::Parse(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return Fail("out of memory");
  const std::string trimmed(Trim(text));
  // Any scheme is parsed so that the scheme check below, not the parser,
  // refuses a foreign one.
  if (curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return Fail(kInvalidEndpoint);
  }
  const std::string host = Part(url.get(), CURLUPART_HOST);
  const std::string query = Part(url.get(), CURLUPART_QUERY);
  const std::string fragment = Part(url.get(), CURLUPART_FRAGMENT);
  if (host.empty() || HasPart(url.get(), CURLUPART_USER) || HasPart(url.get(), CURLUPART_PASSWORD) ||
      HasPart(url.get(), CURLUPART_OPTIONS) || !query.empty() || !fragment.empty()) {
    return Fail(kInvalidEndpoint);
  }
  const std::string scheme = Lower(Part(url.get(), CURLUPART_SCHEME));
  if (scheme != "https" && !(scheme == "http" && IsLocalHost(host))) return Fail(kHttpsRequired);
  // Only scheme, host and port are kept.
  if (curl_url_set(url.get(), CURLUPART_PATH, "/", 0) != CURLUE_OK) return Fail(kInvalidEndpoint);
  return Endpoint(std::move(url));
}

Result<RequestUrl> Endpoint::Resolve(std::string_view path) const {
  // A reference starting with "//" names another host: refused like one
  // with a scheme.
  if (path.empty() || path.front() != '/' || path.starts_with("//")) return Fail(kInvalidPath);
  UrlHandle url(curl_url_dup(base_.get()));
  if (!url) return Fail("out of memory");
  const std::string reference(path);
  if (curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return Fail(kInvalidPath);
  RequestUrl out{std::move(url), {}};
  out.uri = Part(out.url.get(), CURLUPART_PATH);
  // Dot segments can fold a path such as "/..//x" into one that begins
  // with "//"; it is refused as well.
  if (out.uri.empty() || out.uri.front() != '/' || out.uri.starts_with("//")) return Fail(kInvalidPath);
  if (const std::string query = Part(out.url.get(), CURLUPART_QUERY); !query.empty()) out.uri += "?" + query;
  // The fragment is never sent.
  curl_url_set(out.url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return out;
}

}  // namespace qb::sync
