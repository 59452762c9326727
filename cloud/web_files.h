#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cloud/http.h"

namespace qb::cloud {

// The web client's files, read once at start from one directory and served
// under "/web/" on the API's own origin. Only the regular files directly in
// the directory are served, by exact name, so no request can reach another
// path. Every answer carries a policy that lets the page load nothing but
// its own files, talk to nothing but this origin and never be framed.
// Thread contract: immutable after Load; safe for concurrent use.
class WebFiles {
 public:
  // Reads the directory's regular files (sub-directories are left out).
  [[nodiscard]] static Result<WebFiles> Load(const std::string& dir);

  // True for "/web" and every path below "/web/".
  static bool Serves(std::string_view path);
  // The answer for a GET of a path that Serves: the file, a redirect of
  // "/web" to "/web/", or 404; any other method is 405.
  HttpResponse Answer(const HttpRequest& request) const;

 private:
  struct File {
    std::string content_type;
    std::string body;
  };
  std::map<std::string, File, std::less<>> files_;
};

// The headers of every answer under "/web/".
inline constexpr std::string_view kWebPolicy =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; style-src 'self'; img-src 'self' blob:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace qb::cloud
