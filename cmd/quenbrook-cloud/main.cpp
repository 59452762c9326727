// quenbrook-cloud: the reference cloud service. Prints one line
// "listening on URL" once it accepts connections, then serves until
// SIGINT or SIGTERM.
#include <sys/resource.h>
#include <sys/stat.h>

#include <charconv>
#include <limits>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/options.h"
#include "cloud/admin_server.h"
#include "cloud/chunk_store.h"
#include "cloud/mail.h"
#include "cloud/messages.h"
#include "cloud/server.h"
#include "cloud/service.h"
#include "cloud/store_choice.h"
#include "cloud/web_files.h"

namespace {

using namespace qb;
using namespace qb::cloud;

// "HOST:PORT", "[V6]:PORT".
bool SplitListen(const std::string& text, ServerOptions& out) {
  // The last colon splits host from port, so IPv6 colons stay in the host. For example,
  // "[::1]:8080" gives host "::1" after the brackets are stripped, and port 8080.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = text.substr(colon + 1);
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Refuses an empty host or port, any trailing non-digit and ports above 65535. Port 0 passes.
  if (host.empty() || port.empty() || ec != std::errc() || ptr != port.data() + port.size() || value > 65535) {
    return false;
  }
  out.host = host;
  out.port = static_cast<uint16_t>(value);
  return true;
}

// Main returns this value as the exit status, so each configuration error exits with 1, while a
// failed option parse exits with 2.
int Fatal(std::string_view message) {
  std::cerr << message << "\n";
  return 1;
}

// A whole number above 0 given for `name`, or `out` unchanged when the
// option is not written; false for anything else.
template <typename T>
bool PositiveOption(const Options& options, const std::string& name, T& out) {
  const std::string& text = options.String(name);
  if (text.empty()) return true;
  uint64_t value = 0;
  // The text is parsed into uint64_t and only then checked against T's maximum. So with a 32-bit
  // int T, "3000000000" is refused instead of wrapping. from_chars takes no sign for an unsigned
  // type, so "-1" and "+1" fail too.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value == 0 ||
      value > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
    return false;
  }
  out = static_cast<T>(value);
  return true;
}

// Connection limits and the like, as ServerOptions documents them.
bool ReadServerLimits(const Options& options, ServerOptions& out, std::string& wrong) {
  // head_timeout is a duration, so it is read through a plain count. The count starts at the
  // current default and is written back only after every option has passed.
  int64_t head_seconds = out.head_timeout.count();
  // Each PositiveOption call runs while the array is built, so options that parse are stored even
  // when another one fails. Main exits on any failure anyway.
  const std::pair<const char*, bool> checks[] = {
      {"threads", PositiveOption(options, "threads", out.threads)},
      {"workers", PositiveOption(options, "workers", out.workers)},
      {"password-workers", PositiveOption(options, "password-workers", out.password_workers)},
      {"max-connections", PositiveOption(options, "max-connections", out.max_connections)},
      {"connections-per-address", PositiveOption(options, "connections-per-address", out.max_connections_per_address)},
      {"head-timeout", PositiveOption(options, "head-timeout", head_seconds)},
      {"min-body-rate", PositiveOption(options, "min-body-rate", out.min_body_rate)},
      {"request-memory", PositiveOption(options, "request-memory", out.request_memory)},
  };
  // The first failing option in array order is the one reported. For example, bad --threads and
  // bad --workers together give "threads".
  for (const auto& [name, ok] : checks) {
    if (!ok) {
      wrong = name;
      return false;
    }
  }
  out.head_timeout = std::chrono::seconds(head_seconds);
  return true;
}

// Connections cost descriptors: take all the system lets this process have.
void RaiseDescriptorLimit() {
  rlimit limit{};
  // Nothing is done when the query fails or the soft limit already reaches the hard one. A
  // setrlimit failure is ignored, and the process keeps its current limit.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// Checks options in order and stops at the first fatal one. It then opens the stores, builds the
// mail drop, service options and web files, starts the server and the optional admin listener, and
// blocks in Run. Metrics, mail, web files and server are locals of this frame, so they outlive the
// service and the listeners that hold their addresses.
int Main(int argc, char** argv) {
  Options options("quenbrook-cloud");
  options.AddString("listen", "HOST:PORT to listen on (port 0 picks a free one); default 127.0.0.1:8080");
  options.AddString("data-dir", "directory of the SQLite database and the chunk files (required unless --store "
                                "names a PostgreSQL database)");
  options.AddString("store", "postgresql://USER@HOST/DB (a libpq URI) or sqlite:PATH; default the SQLite file in "
                             "--data-dir");
  options.AddString("chunk-dir", "directory of the chunk files (default: in the PostgreSQL database, or "
                                 "--data-dir/chunks)");
  options.AddString("db-connections", "PostgreSQL connections of this instance (default 8)");
  options.AddBool("migrate-only", "bring the database schema forward and exit");
  options.AddBool("dev", "answer sign-in codes in the response as \"devCode\"");
  options.AddString("mail-dir", "directory where sign-in messages are written as RFC 5322 files");
  options.AddBool("require-password", "sign-in by code alone asks the client to set a password first");
  options.AddString("tls-cert", "PEM certificate chain for HTTPS");
  options.AddString("tls-key", "PEM private key for HTTPS");
  options.AddString("threads", "network threads that read, write and accept (default 2)");
  options.AddString("workers", "threads that run requests; the most one commit group can hold (default 32)");
  options.AddString("password-workers", "threads that hash and check passwords (default: one less than the cores)");
  options.AddString("max-connections", "open connections in all (default: what the descriptor limit allows)");
  options.AddString("connections-per-address", "open connections per client address (default 64)");
  options.AddString("head-timeout", "seconds from waiting for a request to its complete head (default 10)");
  options.AddString("min-body-rate", "bytes per second a request body must at least arrive with (default 16384)");
  options.AddString("request-memory", "bytes of requests held at once before refusing with 503 (default 134217728)");
  options.AddString("web-dir",
                    "directory of the web client served under /web/ (default: the bundle of this build, if any)");
  options.AddString("web-session-hours", "hours a browser's approved web pairing lets it read (default 12)");
  options.AddString("address-limit",
                    "sign-in requests, and pairing lookups, one client address prefix (IPv4 /24, IPv6 /64) may "
                    "make per 10 minutes (default 100)");
  options.AddString("sign-in-failure-limit",
                    "wrong codes and passwords of all clients together per 10 minutes (default 10000)");
  options.AddString("mail-limit", "sign-in codes sent per hour, all clients together (default 1000)");
  options.AddString("admin-listen", "HOST:PORT of the operators' listener: GET /healthz and GET /metrics");
  options.AddString("quota-bytes", "chunk bytes one account may store, reserved ones included (default 21474836480)");
  options.AddString("quota-chunks", "chunks one account may store, reserved ones included (default 1000000)");
  options.AddString("quota-uploads", "chunks one account may have announced and not uploaded (default 1000)");
  options.AddString("quota-operations", "operations one account may post per UTC day (default 100000)");
  options.AddString("trusted-proxy",
                    "comma-separated addresses of reverse proxies whose X-Forwarded-For names the client");
  if (!options.Parse(std::vector<std::string>(argv + 1, argv + argc))) return 2;

  ServerOptions server_options;
  const std::string listen = options.String("listen").empty() ? "127.0.0.1:8080" : options.String("listen");
  if (!SplitListen(listen, server_options)) return Fatal("quenbrook-cloud: --listen takes HOST:PORT");
  if (std::string wrong; !ReadServerLimits(options, server_options, wrong)) {
    return Fatal("quenbrook-cloud: --" + wrong + " takes a positive number");
  }
  auto clients = ClientAddresses::Parse(options.String("trusted-proxy"));
  if (!clients) return Fatal("quenbrook-cloud: --trusted-proxy: " + clients.error().text());
  server_options.clients = std::move(*clients);
  server_options.tls_cert = options.String("tls-cert");
  server_options.tls_key = options.String("tls-key");
  // The certificate and the key must be given together; either one alone is refused.
  if (server_options.tls_cert.empty() != server_options.tls_key.empty()) return Fatal(texts::kTlsPair);
  // Without TLS, the main listener may only bind a loopback host.
  if (server_options.tls_cert.empty() && !IsLoopbackHost(server_options.host)) return Fatal(texts::kLoopbackOnly);
  // Dev mode hands sign-in codes back in responses, so it is refused on any host that is not
  // loopback, even with TLS.
  if (options.Bool("dev") && !IsLoopbackHost(server_options.host)) return Fatal(texts::kDevLoopbackOnly);

  ServerOptions admin_address;
  // Only the host and port of this separate ServerOptions are used.
  const bool admin = !options.String("admin-listen").empty();
  if (admin && !SplitListen(options.String("admin-listen"), admin_address)) {
    return Fatal("quenbrook-cloud: --admin-listen takes HOST:PORT");
  }
  Metrics metrics;

  StoreSettings stores_wanted;
  // The stores, and later the service, get metrics only when an admin listener will publish them;
  // otherwise both get null.
  stores_wanted.metrics = admin ? &metrics : nullptr;
  stores_wanted.store = options.String("store");
  stores_wanted.data_dir = options.String("data-dir");
  stores_wanted.chunk_dir = options.String("chunk-dir");
  // The data directory holds whatever the other settings leave to it.
  if (stores_wanted.data_dir.empty() && stores_wanted.store.empty()) return Fatal(texts::kNeedsDataDir);
  const std::string mail_dir = options.String("mail-dir");
  const bool migrate_only = options.Bool("migrate-only");
  // Sign-in codes need a way out: either a mail directory or dev mode answering them inline.
  // migrate-only sends no codes and is exempt.
  if (mail_dir.empty() && !options.Bool("dev") && !migrate_only) return Fatal(texts::kNeedsDelivery);

  // Each directory that is set goes through SecureDir before the stores or the mail drop use it,
  // and its error is fatal.
  for (const std::string& dir : {stores_wanted.data_dir, mail_dir}) {
    if (dir.empty()) continue;
    if (auto made = SecureDir(dir); !made) return Fatal("quenbrook-cloud: " + made.error().text());
  }
  // The limit is raised before the stores open and the server starts, so everything opened
  // afterwards counts against the raised limit.
  RaiseDescriptorLimit();
  if (!options.String("db-connections").empty()) {
    stores_wanted.connections = std::atoi(options.String("db-connections").c_str());
  }
  auto stores = OpenStores(stores_wanted);
  if (!stores) return Fatal("quenbrook-cloud: " + stores.error().text());
  // With --migrate-only the process exits 0 once the stores have opened, before mail, web files or
  // any listener are set up.
  if (migrate_only) return 0;
  std::optional<MailDrop> mail;
  if (!mail_dir.empty()) mail.emplace(mail_dir);

  ServiceOptions service_options;
  service_options.dev = options.Bool("dev");
  service_options.require_password = options.Bool("require-password");
  service_options.metrics = stores_wanted.metrics;
  // A limit option: absent keeps the default, anything but a positive
  // decimal is refused.
  auto limit = [&](const char* name, int64_t& out) {
    const std::string text = options.String(name);
    if (text.empty()) return true;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < 1) return false;
    out = value;
    return true;
  };
  // Each pair binds an option name to a pointer into service_options. The first bad value ends the
  // program.
  for (auto [name, field] : {std::pair<const char*, int64_t*>{"address-limit", &service_options.requests_per_address},
                             {"sign-in-failure-limit", &service_options.sign_in_failures},
                             {"mail-limit", &service_options.codes_per_hour},
                             {"quota-bytes", &service_options.quotas.stored_bytes},
                             {"quota-chunks", &service_options.quotas.chunks},
                             {"quota-uploads", &service_options.quotas.pending_uploads},
                             {"quota-operations", &service_options.quotas.operations_per_day}}) {
    if (!limit(name, *field)) return Fatal(std::string("quenbrook-cloud: --") + name + " takes a positive number");
  }
  // The web files live in this optional on Main's frame. The service gets only a pointer to them,
  // which stays null when no directory is chosen.
  std::optional<WebFiles> web;
  std::string web_dir = options.String("web-dir");
#ifdef QB_WEB_BUNDLE_DIR
  struct stat bundle {};
  // The build's bundle is used only when --web-dir is empty and the path exists as a directory. A
  // chosen directory that fails to load, for example one without index.html, is fatal.
  if (web_dir.empty() && ::stat(QB_WEB_BUNDLE_DIR, &bundle) == 0 && S_ISDIR(bundle.st_mode)) web_dir = QB_WEB_BUNDLE_DIR;
#endif
  if (!web_dir.empty()) {
    auto loaded = WebFiles::Load(web_dir);
    if (!loaded) return Fatal("quenbrook-cloud: " + loaded.error().text());
    web.emplace(std::move(*loaded));
    service_options.web = &*web;
  }
  if (!options.String("web-session-hours").empty()) {
    // atoll gives 0 for text with no leading digits, which the < 1 test refuses. For example, 12
    // hours becomes 12 * 3600 * 1000 = 43,200,000 milliseconds.
    const int64_t hours = std::atoll(options.String("web-session-hours").c_str());
    if (hours < 1) return Fatal("quenbrook-cloud: --web-session-hours takes a positive number");
    service_options.web_session_millis = hours * 3600 * 1000;
  }
  // The mail pointer is null only in dev mode without --mail-dir, since every other run without a
  // mail directory has already exited.
  Service service(*stores->store, *stores->chunks, mail ? &*mail : nullptr, service_options);
  auto server = Server::Start(service, server_options);
  if (!server) return Fatal("quenbrook-cloud: " + server.error().text());
  std::unique_ptr<AdminServer> admin_server;
  if (admin) {
    // The gauge captures server by reference and reads it on each scrape. server is declared
    // before admin_server, so it is destroyed after the admin listener that calls the gauge.
    metrics.AddGauge("quenbrook_open_connections", "Client connections open now.",
                     [&server] { return static_cast<double>((*server)->OpenConnections()); });
    auto started = AdminServer::Start(admin_address.host, admin_address.port, *stores->store, metrics);
    if (!started) return Fatal("quenbrook-cloud: " + started.error().text());
    admin_server = std::move(*started);
  }
  // This line is printed only after every listener has started. The admin URL line follows only
  // when an admin listener exists.
  std::cout << texts::kListening << (*server)->Url() << std::endl;
  if (admin_server) std::cout << texts::kAdminListening << admin_server->Url() << std::endl;
  (*server)->Run();
  // This line is reached when Run returns. The locals are then destroyed in reverse order: the
  // admin listener before the server, and the server before the service and the stores.
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
