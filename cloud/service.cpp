/*
 * Routes requests to the service's handlers and checks their callers. Match picks either web files
 * or a Route from the fixed table. CheckHead refuses from the head alone, and CheckCaller asks the
 * store about the session, device and upload before a large body is read. Handle times Dispatch,
 * which calls staged handlers directly and runs the others through Run inside one store
 * transaction. There, Authenticate checks the session, device and request proof, reusing a
 * signature that VerifyEarly already checked outside the transaction.
 */
#include "cloud/service.h"

#include <array>
#include <chrono>
#include <exception>

#include "base/clock.h"
#include "cloud/address_prefix.h"
#include "cloud/credentials.h"
#include "cloud/messages.h"
#include "protocol/endpoints.h"
#include "protocol/limits.h"
#include "protocol/request_proof.h"

namespace qb::cloud {
namespace {

// Accepted distance between the proof's time and the service's clock, and
// how long a nonce is remembered (the same window both ways).
constexpr int64_t kProofSkewSeconds = 300;
// Two skew windows plus a minute, 2*300*1000+60000 = 660000 ms: a proof with a fixed time is
// accepted over at most 600 s, so its nonce is remembered for longer than any replay could be
// accepted.
constexpr int64_t kNonceMemoryMillis = 2 * kProofSkewSeconds * 1000 + 60'000;
// Attempts counted by LimitPerAddress are forgotten after a day.
constexpr int64_t kAttemptMemoryMillis = 24 * 3600 * 1000;
constexpr int64_t kCleanupEveryMillis = 60'000;
// An expired session is kept a while so that a device coming back is told
// to sign in again ("login_required") rather than that its token is unknown;
// an expired pairing request stays visible as expired to the device polling it.
constexpr int64_t kExpiredSessionMemoryMillis = 7LL * 24 * 3600 * 1000;
constexpr int64_t kExpiredPairingMemoryMillis = 24 * 3600 * 1000;

constexpr std::string_view kBearer = "Bearer ";
// The order is fixed: index 0 is the time, 1 the nonce and 2 the proof, as VerifyEarly and
// Authenticate read them.
constexpr std::array<std::string_view, 3> kProofHeaders = {"x-dosvik-time", "x-dosvik-nonce", "x-dosvik-proof"};

}  // namespace

// An endpoint of the shared table and the handler that serves it here.
struct Route {
  const protocol::Endpoint* endpoint;
  Service::Handler handler;
  // A staged handler receives the request and endpoint and produces its own Result, outside the
  // transaction that Run opens.
  Service::StagedHandler staged = nullptr;  // instead of `handler`
  bool hashes_password = false;             // runs Argon2id (see Service::HashesPassword)
};

// The endpoint table; the handler checks the caller as its endpoint needs.
class RouteTable {
 public:
  static const Route* Find(std::string_view method, std::string_view path, bool& path_known);
};

const Route* RouteTable::Find(std::string_view method, std::string_view path, bool& path_known) {
  namespace p = protocol;
  constexpr bool kHashes = true;
  // Entries with a null handler are served by their staged handler. The table is searched in
  // order, and the first entry whose path and method both match wins.
  static const std::array<Route, 26> kRoutes = {{
      {&p::kAuthStart, nullptr, &Service::AuthStart},
      {&p::kAuthVerify, nullptr, &Service::AuthVerify, kHashes},
      {&p::kAuthPassword, nullptr, &Service::AuthPassword, kHashes},
      {&p::kAuthMe, &Service::AuthMe},
      {&p::kAuthRefresh, &Service::AuthRefresh},
      {&p::kLogout, &Service::Logout},
      {&p::kVaultGet, &Service::VaultGet},
      {&p::kVaultCreate, &Service::VaultCreate},
      {&p::kVaultReplace, &Service::VaultReplace},
      {&p::kDeviceEnroll, &Service::DeviceEnroll},
      {&p::kDeviceList, &Service::DeviceList},
      {&p::kDeviceMetadata, &Service::DeviceMetadata},
      {&p::kDeviceRevoke, &Service::DeviceRevoke},
      {&p::kOperationList, &Service::OperationList},
      {&p::kOperationPost, nullptr, &Service::OperationPost},
      {&p::kAssetInit, &Service::AssetInit},
      {&p::kAssetPut, nullptr, &Service::AssetPut},
      {&p::kAssetGet, &Service::AssetGet},
      {&p::kEventList, &Service::EventList},
      {&p::kAccountDeletion, &Service::AccountDeletion},
      {&p::kPairingStart, &Service::PairingStart},
      {&p::kPairingResult, &Service::PairingResult},
      {&p::kPairingLookup, &Service::PairingLookup},
      {&p::kPairingApprove, &Service::PairingApprove},
      {&p::kPairingCancel, &Service::PairingCancel},
      {&p::kPairingList, &Service::PairingList},
  }};
  // path_known is set by any path match even when no method matches, so Unrouted can tell 405 from
  // 404.
  path_known = false;
  for (const Route& r : kRoutes) {
    if (!r.endpoint->Matches(path)) continue;
    path_known = true;
    if (r.endpoint->method == method) return &r;
  }
  return nullptr;
}

namespace {

// The answer to a request that found no route.
HttpResponse Unrouted(const RouteMatch& match) {
  return match.path_known ? ErrorAnswer(405, codes::kMethodNotAllowed) : ErrorAnswer(404, codes::kNotFound);
}

// Whether the head alone must show a device's session with its proof:
// endpoints that web sessions may also call leave that to the handler.
bool OnlyForDevices(const protocol::Endpoint& endpoint) {
  // Both conditions are needed: an endpoint that always needs a proof but admits web sessions is
  // left to Authenticate.
  return endpoint.proof == protocol::Proof::kAlways && endpoint.web == protocol::WebSession::kRefused;
}

// The token of an "Authorization: Bearer TOKEN" header, or empty.
std::string_view BearerToken(const HttpRequest& request) {
  const std::string_view auth = request.Header("authorization");
  // The scheme must be exactly "Bearer " with one space; any other form gives an empty token,
  // which callers treat as missing.
  return auth.starts_with(kBearer) ? auth.substr(kBearer.size()) : std::string_view();
}

}  // namespace

RouteMatch Service::Match(const HttpRequest& head) {
  RouteMatch match;
  // A path served by web files never reaches the route table.
  match.web_files = WebFiles::Serves(head.Path());
  if (!match.web_files) match.route = RouteTable::Find(head.method, head.Path(), match.path_known);
  return match;
}

HttpResponse Service::Handle(const HttpRequest& request, const RouteMatch& match) {
  std::string endpoint = "other";
  // Without metrics, Dispatch runs untimed; the endpoint label it fills is then unused.
  if (options_.metrics == nullptr) return Dispatch(request, match, endpoint);
  const auto started = std::chrono::steady_clock::now();
  HttpResponse answer = Dispatch(request, match, endpoint);
  options_.metrics->CountRequest(
      endpoint, answer.status, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return answer;
}

HttpResponse Service::Dispatch(const HttpRequest& request, const RouteMatch& match, std::string& endpoint) {
  try {
    if (match.web_files) {
      endpoint = "web";
      return options_.web != nullptr ? options_.web->Answer(request) : ErrorAnswer(404, codes::kNotFound);
    }
    if (match.route == nullptr) return Unrouted(match);
    const Route& r = *match.route;
    // The metrics label is "METHOD path" for routed requests; unrouted ones keep "other" and web
    // files get "web".
    endpoint = std::string(r.endpoint->method) + " " + std::string(r.endpoint->path);
    // CheckHead saw only the declared length; this checks the body actually received.
    if (request.body.size() > r.endpoint->body_limit) return ErrorAnswer(413, codes::kTooLarge);
    if (r.staged != nullptr) {
      // Staged handlers bypass Run, so the periodic clean-up is triggered here for them as well.
      CleanUpIfDue(NowMillis());
      Result<HttpResponse> answer = (this->*r.staged)(request, *r.endpoint);
      return answer ? std::move(*answer) : AnswerFor(answer.error());
    }
    return Run(request, r);
  } catch (const std::exception&) {
    return ErrorAnswer(500, codes::kInternal);
  }
}

std::optional<HttpResponse> Service::CheckHead(const HttpRequest& head, const RouteMatch& match,
                                               uint64_t body_bytes) const {
  if (match.web_files) {
    // Web-file requests are bounded only by kMaxFormBody and need no token.
    return body_bytes > protocol::kMaxFormBody ? std::optional(ErrorAnswer(413, codes::kTooLarge)) : std::nullopt;
  }
  if (match.route == nullptr) return Unrouted(match);
  const Route& r = *match.route;
  if (body_bytes > r.endpoint->body_limit) return ErrorAnswer(413, codes::kTooLarge);
  if (r.endpoint->token == protocol::TokenKind::kNone) return std::nullopt;
  // Only the presence of a bearer token is checked here; whether it names a live session is left
  // to CheckCaller and Authenticate.
  if (BearerToken(head).empty()) return ErrorAnswer(401, codes::kUnauthorized);
  if (!OnlyForDevices(*r.endpoint)) return std::nullopt;
  // Only the presence of the three proof headers is checked; their values are verified in
  // Authenticate.
  for (std::string_view name : kProofHeaders) {
    if (head.Header(name).empty()) return ErrorAnswer(401, codes::kUnauthorized);
  }
  return std::nullopt;
}

bool Service::HashesPassword(const RouteMatch& match) { return match.route != nullptr && match.route->hashes_password; }

std::optional<HttpResponse> Service::CheckCaller(const HttpRequest& head, const RouteMatch& match,
                                                 uint64_t body_bytes) {
  try {
    // CheckHead is repeated so that CheckCaller is complete on its own.
    if (auto refusal = CheckHead(head, match, body_bytes)) return refusal;
    if (match.web_files) return std::nullopt;
    const Route& r = *match.route;
    if (r.endpoint->token == protocol::TokenKind::kNone) return std::nullopt;
    const int64_t now = NowMillis();
    // Reads the session, the device and, for uploads, the chunk; nothing is written, and relaxed
    // durability is used.
    Status allowed = store_.Transact([&](StoreTx& tx) -> Status {
      ASSIGN_OR_RETURN(Session session, LiveSession(tx, BearerToken(head), now));
      if (!session.device_id.empty()) {
        ASSIGN_OR_RETURN(auto device, tx.DeviceOf(session.account_id, session.device_id));
        if (!device || device->revoked) return Fail(Refuse(403, codes::kDeviceRevoked));
      } else if (OnlyForDevices(*r.endpoint)) {
        return Fail(Refuse(401, codes::kUnauthorized));
      }
      if (r.endpoint != &protocol::kAssetPut) return {};
      // The chunk id is the rest of the path after the endpoint's path.
      const std::string_view id = head.Path().substr(r.endpoint->path.size());
      ASSIGN_OR_RETURN(auto chunk, tx.ChunkOf(session.account_id, std::string(id)));
      if (!chunk) return Fail(Refuse(409, codes::kUploadNotStarted));
      // The declared length must equal the size the upload announced, so a body of the wrong size
      // is refused before its bytes arrive.
      if (static_cast<uint64_t>(chunk->size) != body_bytes) return Fail(Refuse(400, codes::kDigestMismatch));
      return {};
    }, Store::Durability::kRelaxed);
    if (!allowed) return AnswerFor(allowed.error());
    return std::nullopt;
  } catch (const std::exception&) {
    return ErrorAnswer(500, codes::kInternal);
  }
}

HttpResponse Service::Run(const HttpRequest& request, const Route& route) {
  CleanUpIfDue(NowMillis());
  HttpResponse answer;
  // GET requests commit with relaxed durability; every other method is flushed.
  Status done = Transact(request, *route.endpoint,
                         request.method == "GET" ? Store::Durability::kRelaxed : Store::Durability::kFlushed,
                         [&](Call& call) -> Status {
                           // The answer is set inside the transaction but returned only when the
                           // transaction succeeds; otherwise the error is answered.
                           ASSIGN_OR_RETURN(answer, (this->*route.handler)(call));
                           return {};
                         });
  if (!done) return AnswerFor(done.error());
  return answer;
}

Status Service::Transact(const HttpRequest& request, const protocol::Endpoint& endpoint,
                         Store::Durability durability, const std::function<Status(Call&)>& body,
                         Store::Isolation isolation) {
  // Signature checks cost more than the SQL of most requests; done here,
  // they run side by side instead of in the commit group's turn.
  const std::optional<EarlyProof> early = VerifyEarly(request);
  std::optional<Error> refused_after_commit;
  Status done = store_.Transact(
      [&](StoreTx& tx) -> Status {
        Call call{request, endpoint, tx, NowMillis(), {}, {}, {}, &early};
        // Reset each time the body runs, so a repeated run does not keep a refusal from an earlier
        // one.
        refused_after_commit.reset();
        Status result = body(call);
        const Error* refusal = result ? nullptr : result.error().FindCloud();
        // When the handler set keeps_records and refused with a status below 500, the transaction
        // commits what it wrote, and the refusal is returned only once the commit succeeded.
        // Failures of 500 and up, or without a cloud refusal, roll back.
        if (call.keeps_records && refusal != nullptr && refusal->status() < 500) {
          refused_after_commit = result.error();
          return {};
        }
        return result;
      },
      durability, isolation);
  if (done && refused_after_commit) return std::unexpected(*refused_after_commit);
  if (!done && options_.metrics != nullptr) {
    const Error* refusal = done.error().FindCloud();
    // Client refusals are not counted; only failures without a cloud refusal, or with a status of
    // 500 or more, count as store errors.
    if (refusal == nullptr || refusal->status() >= 500) options_.metrics->CountStoreError();
  }
  return done;
}

std::optional<SessionHint> Service::HintFor(const HttpRequest& request) const {
  const std::string_view token = BearerToken(request);
  if (token.empty()) return std::nullopt;
  // Looks up a remembered device key by the token's digest, without reading the store.
  return device_keys_.Find(CredentialDigest(std::string(token)));
}

std::optional<EarlyProof> Service::VerifyEarly(const HttpRequest& request) const {
  const std::string_view token = BearerToken(request);
  // Without a token or a proof header there is nothing to verify early.
  if (token.empty() || request.Header(kProofHeaders[2]).empty()) return std::nullopt;
  auto hint = HintFor(request);
  if (!hint) return std::nullopt;
  const protocol::ProofHeaders headers{std::string(request.Header(kProofHeaders[0])),
                                       std::string(request.Header(kProofHeaders[1])),
                                       std::string(request.Header(kProofHeaders[2]))};
  auto signed_at = protocol::VerifyRequest({request.method, request.target}, request.body, std::string(token), headers,
                                           hint->public_key);
  // A failed early check refuses nothing: Authenticate verifies the signature again against the
  // stored key.
  if (!signed_at) return std::nullopt;
  // Authenticate uses this result only when its key equals the device's current key.
  return EarlyProof{std::move(hint->public_key), *signed_at};
}

void Service::CleanUpIfDue(int64_t now) {
  int64_t last = last_cleanup_.load();
  // With last at 0, a call at 59999 ms returns here, and one at 60000 ms goes on.
  if (now - last < kCleanupEveryMillis) return;
  // Of concurrent callers past the interval, only the one whose exchange succeeds cleans up; the
  // others return at once.
  if (!last_cleanup_.compare_exchange_strong(last, now)) return;
  // Each horizon is now minus how long that kind of record is kept; the fourth is now itself.
  const CleanupHorizons horizons{now - kNonceMemoryMillis, now - kAttemptMemoryMillis,
                                 now - kExpiredSessionMemoryMillis, now, now - kExpiredPairingMemoryMillis};
  // Bookkeeping only: a clean-up lost to a crash is done again by the next
  // one, and a failed one leaves everything in place until then.
  (void)store_.Transact([&](StoreTx& tx) { return tx.ForgetExpired(horizons); }, Store::Durability::kRelaxed);
  RemoveUnusedChunks(now);
}

Status Service::LimitPerAddress(Call& call, std::string_view kind) {
  // Attempts are bucketed by kind and client address prefix, so clients sharing a prefix share one
  // limit.
  const std::string bucket = "address:" + std::string(kind) + ":" + AddressPrefix(call.request.client_address);
  ASSIGN_OR_RETURN(int64_t recent, call.tx.CountAttempts(bucket, call.now - kAddressWindowMillis));
  // The count is checked before the attempt is added: with a limit of 10, ten attempts in the
  // window pass and the eleventh is refused. A refused attempt is not recorded.
  if (recent >= options_.requests_per_address) return Fail(Refuse(429, codes::kTryLater));
  return call.tx.AddAttempt(bucket, call.now);
}

Result<Session> Service::LiveSession(StoreTx& tx, std::string_view token, int64_t now) {
  if (token.empty()) return Fail(Refuse(401, codes::kUnauthorized));
  ASSIGN_OR_RETURN(auto session, tx.SessionByDigest(CredentialDigest(std::string(token))));
  if (!session) return Fail(Refuse(401, codes::kUnauthorized));
  // A session whose expiry equals now is already expired. An expired session that is still kept
  // gives login_required, while an unknown token gives unauthorized.
  if (session->expires <= now) return Fail(Refuse(401, codes::kLoginRequired));
  return std::move(*session);
}

Status Service::Authenticate(Call& call) {
  const protocol::Endpoint& endpoint = call.endpoint;
  const std::string_view token = BearerToken(call.request);
  ASSIGN_OR_RETURN(call.session, LiveSession(call.tx, token, call.now));
  call.token = std::string(token);

  const bool bound = !call.session.device_id.empty();
  if (!bound) {
    // An unbound session is admitted as a web session when AdmitWebSession allows it for this
    // endpoint; otherwise it may call only endpoints that do not always require a proof.
    ASSIGN_OR_RETURN(const bool web_session, AdmitWebSession(call, endpoint.web));
    if (web_session) return {};
    if (endpoint.proof == protocol::Proof::kAlways) return Fail(Refuse(401, codes::kUnauthorized));
    return {};
  }
  ASSIGN_OR_RETURN(auto device, call.tx.DeviceOf(call.session.account_id, call.session.device_id));
  if (!device || device->revoked) return Fail(Refuse(403, codes::kDeviceRevoked));
  call.device = std::move(*device);
  // Endpoints that never need a proof end here, without a nonce or a touch of the device.
  if (endpoint.proof == protocol::Proof::kNever) return {};

  const protocol::ProofHeaders headers{std::string(call.request.Header(kProofHeaders[0])),
                                       std::string(call.request.Header(kProofHeaders[1])),
                                       std::string(call.request.Header(kProofHeaders[2]))};
  const std::optional<EarlyProof>* early = call.early_proof;
  std::optional<int64_t> signed_at;
  // The early result counts only if it was checked against this device's key; otherwise the
  // signature is verified here and the key is remembered for later requests.
  if (early != nullptr && *early && (*early)->public_key == call.device.public_key) {
    signed_at = (*early)->signed_at;
  } else {
    auto verified = protocol::VerifyRequest({call.request.method, call.request.target}, call.request.body,
                                            call.token, headers, call.device.public_key);
    if (!verified) return Fail(Refuse(401, codes::kUnauthorized));
    signed_at = *verified;
    device_keys_.Remember(call.session.token_digest, call.device.public_key, call.session.account_id);
  }
  const int64_t now_seconds = call.now / 1000;
  // With now at 1000000 s, signed times from 999700 to 1000300 inclusive are accepted.
  if (*signed_at < now_seconds - kProofSkewSeconds || *signed_at > now_seconds + kProofSkewSeconds) {
    return Fail(Refuse(401, codes::kUnauthorized));
  }
  // The nonce is stored in the same transaction; a nonce already remembered makes the request 401.
  ASSIGN_OR_RETURN(bool fresh, call.tx.InsertNonce(headers.nonce, call.now));
  if (!fresh) return Fail(Refuse(401, codes::kUnauthorized));
  // Last, so the device is touched only after the whole proof has passed.
  return call.tx.TouchDevice(call.session.account_id, call.device.id, call.now);
}

// Checks again, within the same call, that the token still names a live session of the same
// device, and that this device is not revoked.
Status Service::Reauthenticate(Call& call) {
  ASSIGN_OR_RETURN(const Session session, LiveSession(call.tx, call.token, call.now));
  if (session.device_id != call.session.device_id) return Fail(Refuse(401, codes::kUnauthorized));
  ASSIGN_OR_RETURN(auto device, call.tx.DeviceOf(session.account_id, session.device_id));
  if (!device || device->revoked) return Fail(Refuse(403, codes::kDeviceRevoked));
  return {};
}

Status Service::LockAgainstPosts(Call& call) { return call.tx.LockAccount(call.session.account_id); }

}  // namespace qb::cloud
