#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cloud/chunk_locks.h"
#include "cloud/chunk_store.h"
#include "cloud/device_keys.h"
#include "cloud/http.h"
#include "cloud/mail.h"
#include "cloud/metrics.h"
#include "cloud/store.h"
#include "cloud/web_files.h"
#include "protocol/endpoints.h"

namespace qb::cloud {

// The window of the per-address limits.
constexpr int64_t kAddressWindowMillis = 10 * 60 * 1000;

// The window of the mail budget.
constexpr int64_t kMailWindowMillis = 60 * 60 * 1000;

// How long an init stays reserved without an upload, and how long a
// stored chunk no operation lists is kept (counted from its upload, or from
// a later init that found it "ready").
constexpr int64_t kReservationMillis = 24LL * 3600 * 1000;
constexpr int64_t kUnnamedChunkGraceMillis = 7LL * 24 * 3600 * 1000;

// Per-account quotas; defaults a real user never meets.
struct Quotas {
  int64_t stored_bytes = 20LL << 30;     // chunk bytes, stored and reserved
  int64_t chunks = 1'000'000;            // chunks, stored and reserved
  int64_t pending_uploads = 1'000;       // reservations not yet uploaded
  int64_t operations_per_day = 100'000;  // per UTC day
};

struct ServiceOptions {
  bool dev = false;               // answer sign-in codes as "devCode"
  bool require_password = false;  // sign-in by code alone asks for a password first
  // Sign-in requests, and separately pairing lookups, one client address
  // prefix (AddressPrefix) may make per kAddressWindowMillis.
  int64_t requests_per_address = 100;
  // Failed code and password checks of all clients together per
  // kAddressWindowMillis; once spent, every code and password check is
  // refused until the window moves on. Guessing stays hopeless however many
  // addresses an attacker holds.
  int64_t sign_in_failures = 10000;
  // Sign-in codes sent per kMailWindowMillis, all clients together.
  int64_t codes_per_hour = 1000;
  Quotas quotas{};
  // The web client served under "/web/"; none: those paths answer 404.
  const WebFiles* web = nullptr;
  // How long a browser's "web" grant lets its session read, from approval.
  int64_t web_session_millis = 12LL * 3600 * 1000;
  // Where requests and store errors are counted; none: nowhere.
  Metrics* metrics = nullptr;
};

// One request in the middle of its transaction.
// A request proof verified before its transaction, and with which key.
struct EarlyProof {
  std::string public_key;
  int64_t signed_at = 0;  // seconds, as the proof states
};

struct Call {
  const HttpRequest& request;
  const protocol::Endpoint& endpoint;  // what the request's route serves
  StoreTx& tx;
  int64_t now = 0;        // Unix milliseconds, read once per request
  std::string token;      // the bearer token, once authenticated
  Session session;        // the caller's session, once authenticated
  Device device;          // the session's device, once authenticated with one
  const std::optional<EarlyProof>* early_proof = nullptr;
  // Set by RefuseKeepingRecords.
  bool keeps_records = false;

  // A handler refuses by returning Refuse(...) as its error, and its
  // transaction rolls back. This is the one refusal after which the
  // transaction commits: for a request whose failure a limit counts (a
  // wrong code or password, a pairing lookup), so that failing does not
  // undo the count. Return it at once.
  std::unexpected<Error> RefuseKeepingRecords(int status, std::string_view code) {
    keeps_records = true;
    return Fail(Refuse(status, code));
  }
};

struct Route;  // an endpoint of the shared table and its handler here

// Where a request goes, found once from its head and passed along: the web
// client's files, a route of the endpoint table, or neither (answered 404
// for an unknown path, 405 for a known path with another method).
struct RouteMatch {
  bool web_files = false;
  const Route* route = nullptr;
  bool path_known = false;
};

// The service: routes a request to its handler and runs the handler in one
// store transaction. Used by the HTTP server, the fuzz target and tests.
// Thread contract: safe for concurrent use; all state is in the stores.
class Service {
 public:
  Service(Store& store, ChunkStore& chunks, MailDrop* mail, ServiceOptions options)
      : store_(store), chunks_(chunks), mail_(mail), options_(options) {}

  // Where the head's method and path lead.
  static RouteMatch Match(const HttpRequest& head);

  // Answers every request, `match` being Match(request); never throws.
  HttpResponse Handle(const HttpRequest& request, const RouteMatch& match);
  // The same for a request not matched yet.
  HttpResponse Handle(const HttpRequest& request) { return Handle(request, Match(request)); }

  // What the head of a request alone decides, before any of its body is
  // read (`head` has no body yet): an unknown path or method, a declared
  // body above the endpoint's limit, a missing token or missing proof
  // headers are refused at once. Nullopt when the body may be read.
  std::optional<HttpResponse> CheckHead(const HttpRequest& head, const RouteMatch& match, uint64_t body_bytes) const;
  // What the store says about a request before its large body is read: the
  // session behind the token is live and its device not revoked, and a
  // chunk upload was announced by an init of this account with exactly this
  // size. A read of its own; nullopt when the body may be read.
  std::optional<HttpResponse> CheckCaller(const HttpRequest& head, const RouteMatch& match, uint64_t body_bytes);

  // Whether the request's handler may hash or verify a password
  // (Argon2id: a third of a second of a core and 64 MiB), so that the
  // server runs it on threads of its own and ordinary requests always find
  // a core.
  static bool HashesPassword(const RouteMatch& match);

  using Handler = Result<HttpResponse> (Service::*)(Call&);
  // A handler with slow work (password hashing, chunk writes, signature
  // checks) that must not hold a transaction open or run in a commit
  // group's turn: it runs its own transactions around that work, for the
  // endpoint its route serves.
  using StagedHandler = Result<HttpResponse> (Service::*)(const HttpRequest&, const protocol::Endpoint&);

 private:
  friend class RouteTable;

  // Handle without the metrics; `endpoint` becomes the route's name.
  HttpResponse Dispatch(const HttpRequest& request, const RouteMatch& match, std::string& endpoint);
  HttpResponse Run(const HttpRequest& request, const Route& route);
  // Runs `body` in one store transaction with a Call for `request` to
  // `endpoint`; committed when it succeeds, rolled back otherwise (but for
  // Call::RefuseKeepingRecords).
  [[nodiscard]] Status Transact(const HttpRequest& request, const protocol::Endpoint& endpoint,
                                Store::Durability durability,
                                const std::function<Status(Call&)>& body,
                                Store::Isolation isolation = Store::Isolation::kSerializable);
  // Checks the bearer token, the session and, by the endpoint's proof rule,
  // the request proof, or for a web session its grant and whether the
  // endpoint admits web sessions; fills call.token, call.session and, for a
  // device session, call.device.
  [[nodiscard]] Status Authenticate(Call& call);
  // For a login session that a "web" pairing made a web session: refuses
  // it unless `web` allows the endpoint and its grant still lasts (403
  // "grant_withdrawn" once cancelled, 401 "login_required" once expired).
  // True when the session is a web session (web_sessions.cpp).
  [[nodiscard]] Result<bool> AdmitWebSession(const Call& call, protocol::WebSession web);
  // For a post that holds its account's lock (Isolation::kAccountLocked):
  // reads the session and device it authenticated with again, because
  // they were read before the lock and may have ended since. Requests
  // that end them take the same lock first (LockAgainstPosts), so what is
  // read here holds until the post commits: a post answered after a
  // revocation or sign-out was never appended behind it.
  [[nodiscard]] static Status Reauthenticate(Call& call);
  // Taken by every request that ends a session or revokes a device,
  // before it does: a post in flight either commits first or sees the end.
  [[nodiscard]] static Status LockAgainstPosts(Call& call);
  // The request's proof checked with the key its session's device had
  // when last seen, outside any transaction; nullopt when there is no proof,
  // no key known yet, or the proof does not hold with it.
  std::optional<EarlyProof> VerifyEarly(const HttpRequest& request) const;
  // What was last seen behind the request's bearer token, if anything.
  std::optional<SessionHint> HintFor(const HttpRequest& request) const;
  // The unexpired session of a bearer token: 401 "unauthorized" for none,
  // 401 "login_required" for an expired one.
  [[nodiscard]] static Result<Session> LiveSession(StoreTx& tx, std::string_view token, int64_t now);
  // Drops nonces and rate-limit entries that can no longer matter, and
  // expired sessions, sign-in codes and pairing requests, at most once a
  // minute, in a transaction of its own.
  void CleanUpIfDue(int64_t now);
  // Removes reservations never uploaded and stored chunks no operation
  // lists, past their horizons (chunk_cleanup.cpp).
  void RemoveUnusedChunks(int64_t now);
  // Counts one request of `kind` from the caller's address (committed with
  // the request's transaction) and refuses it with 429 "try_later" beyond
  // options_.requests_per_address within kAddressWindowMillis.
  [[nodiscard]] Status LimitPerAddress(Call& call, std::string_view kind);

  // Sign-in limits (sign_in_limits.cpp). LimitSignIn counts the request
  // against its address prefix and refuses it (429 "try_later") when that
  // budget or the global budget of failed checks is spent;
  // CountSignInFailure records a wrong code or password; LimitCodes refuses
  // a new code beyond the prefix's or the global mail budget and counts it.
  [[nodiscard]] Status LimitSignIn(Call& call);
  [[nodiscard]] Status CountSignInFailure(Call& call);
  [[nodiscard]] Status LimitCodes(Call& call);

  // Sign-in and sessions (auth_handlers.cpp).
  Result<HttpResponse> AuthStart(const HttpRequest& request, const protocol::Endpoint& endpoint);
  Result<HttpResponse> AuthVerify(const HttpRequest& request, const protocol::Endpoint& endpoint);
  Result<HttpResponse> AuthPassword(const HttpRequest& request, const protocol::Endpoint& endpoint);
  Result<HttpResponse> AuthMe(Call& call);
  Result<HttpResponse> AuthRefresh(Call& call);
  Result<HttpResponse> Logout(Call& call);
  [[nodiscard]] Result<HttpResponse> LoginAnswer(Call& call, const std::string& account_id);

  // The vault record (vault_handlers.cpp).
  Result<HttpResponse> VaultGet(Call& call);
  Result<HttpResponse> VaultCreate(Call& call);
  Result<HttpResponse> VaultReplace(Call& call);

  // Devices (device_handlers.cpp).
  Result<HttpResponse> DeviceEnroll(Call& call);
  Result<HttpResponse> DeviceList(Call& call);
  Result<HttpResponse> DeviceMetadata(Call& call);
  Result<HttpResponse> DeviceRevoke(Call& call);

  // The operation log (operation_handlers.cpp).
  Result<HttpResponse> OperationPost(const HttpRequest& request, const protocol::Endpoint& endpoint);
  Result<HttpResponse> OperationList(Call& call);

  // Chunks (asset_handlers.cpp).
  Result<HttpResponse> AssetInit(Call& call);
  Result<HttpResponse> AssetPut(const HttpRequest& request, const protocol::Endpoint& endpoint);
  Result<HttpResponse> AssetGet(Call& call);
  // Refuses an init that would take the account past a chunk quota;
  // `replaced` is the chunk's current reservation, if any.
  [[nodiscard]] Status CheckChunkQuotas(Call& call, const Chunk& chunk, const std::optional<Chunk>& replaced);

  // Events and account deletion (account_handlers.cpp).
  Result<HttpResponse> EventList(Call& call);
  Result<HttpResponse> AccountDeletion(Call& call);

  // Pairing relay (pairing_handlers.cpp).
  Result<HttpResponse> PairingStart(Call& call);
  Result<HttpResponse> PairingResult(Call& call);
  Result<HttpResponse> PairingLookup(Call& call);
  Result<HttpResponse> PairingApprove(Call& call);
  Result<HttpResponse> PairingCancel(Call& call);
  Result<HttpResponse> PairingList(Call& call);

  // Constant after construction.
  Store& store_;
  ChunkStore& chunks_;
  MailDrop* const mail_;  // null: codes go out only as "devCode"
  const ServiceOptions options_;

  std::atomic<int64_t> last_cleanup_{0};
  DeviceKeys device_keys_;
  ChunkLocks chunk_locks_;
};

}  // namespace qb::cloud
