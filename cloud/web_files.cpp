/*
 * Reads the regular files of one directory into a map keyed by file name, then answers GET
 * requests under /web/ from that map alone. Load tags each file with a content type taken from its
 * suffix. Answer strips the /web/ prefix, turns an empty name into index.html and looks the rest
 * up by exact key. Every answer passes through WithPolicy, the errors and the redirect included.
 */
#include "cloud/web_files.h"

#include <sys/stat.h>

#include "base/files.h"
#include "cloud/messages.h"

namespace qb::cloud {
namespace {

constexpr std::string_view kPrefix = "/web/";
// A bound on what one file of the page may be; the bundle is far smaller.
constexpr int64_t kMaxFile = 16 * 1024 * 1024;

// The suffix match is case-sensitive, so "logo.PNG" falls through to application/octet-stream.
std::string ContentType(std::string_view name) {
  const auto ends = [name](std::string_view suffix) { return name.ends_with(suffix); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

// The policy headers every answer under /web/ carries; the session token
// lives in the page's memory, so nothing here sets a cookie.
HttpResponse WithPolicy(HttpResponse answer) {
  answer.headers.emplace_back("Content-Security-Policy", std::string(kWebPolicy));
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer.headers.emplace_back("Referrer-Policy", "no-referrer");
  answer.headers.emplace_back("X-Frame-Options", "DENY");
  answer.headers.emplace_back("Cross-Origin-Opener-Policy", "same-origin");
  return answer;
}

}  // namespace

Result<WebFiles> WebFiles::Load(const std::string& dir) {
  WebFiles web;
  ASSIGN_OR_RETURN(std::vector<std::string> names, ListDir(dir));
  for (const std::string& name : names) {
    const std::string path = JoinPath(dir, name);
    struct stat st {};
    // lstat does not follow links, so a symbolic link fails S_ISREG. It is skipped just like a
    // sub-directory or an entry that vanished after the listing.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // An error from ReadRegular, which gets kMaxFile as its bound, ends the whole load instead of
    // skipping the one file.
    ASSIGN_OR_RETURN(std::string body, ReadRegular(path, kMaxFile));
    web.files_.emplace(name, File{ContentType(name), std::move(body)});
  }
  // This check is needed because Answer maps "/web/" to index.html.
  if (!web.files_.contains("index.html")) return Fail("web client directory has no index.html: " + dir);
  return web;
}

bool WebFiles::Serves(std::string_view path) { return path == "/web" || path.starts_with(kPrefix); }

HttpResponse WebFiles::Answer(const HttpRequest& request) const {
  if (request.method != "GET") return WithPolicy(ErrorAnswer(405, codes::kMethodNotAllowed));
  const std::string_view path = request.Path();
  if (path == "/web") {
    HttpResponse moved{301, "text/plain; charset=utf-8", "", {{"Location", std::string(kPrefix)}}};
    return WithPolicy(std::move(moved));
  }
  // The path here starts with "/web/", so Answer must only get paths that Serves accepts. For
  // example, "/web/a/b.js" gives "a/b.js", which never matches a key because Load keys only
  // top-level names, so it gets 404.
  std::string_view name = path.substr(kPrefix.size());
  if (name.empty()) name = "index.html";
  const auto found = files_.find(name);
  if (found == files_.end()) return WithPolicy(ErrorAnswer(404, codes::kNotFound));
  return WithPolicy(HttpResponse{200, found->second.content_type, found->second.body, {}});
}

}  // namespace qb::cloud
