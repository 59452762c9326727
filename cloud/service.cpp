#include "cloud/service.h"

#include <array>
#include <chrono>
#include <exception>
#include <variant>

#include "base/clock.h"
#include "cloud/address_prefix.h"
#include "cloud/credentials.h"
#include "cloud/messages.h"
#include "protocol/request_proof.h"

namespace qb::cloud {
namespace {

// Accepted distance between the proof's time and the service's clock, and
// how long a nonce is remembered (the same window both ways).
constexpr int64_t kProofSkewSeconds = 300;
constexpr int64_t kNonceMemoryMillis = 2 * kProofSkewSeconds * 1000 + 60'000;
constexpr int64_t kAttemptMemoryMillis = 24 * 3600 * 1000;
constexpr int64_t kCleanupEveryMillis = 60'000;
// An expired session is kept a while so that a device coming back is told
// to sign in again ("login_required") rather than that its token is unknown;
// an expired pairing request stays visible as expired to the device polling it.
constexpr int64_t kExpiredSessionMemoryMillis = 7LL * 24 * 3600 * 1000;
constexpr int64_t kExpiredPairingMemoryMillis = 24 * 3600 * 1000;

// Who may call an endpoint, as far as the request head shows it.
enum class Access {
  kOpen,    // anyone
  kToken,   // a bearer token (proof headers when the session is bound)
  kDevice,  // a bearer token and the three proof headers
  // A device's token with the proof headers, or a web session's token
  // alone (web sessions have no key to prove with); the handler decides.
  kDeviceOrWeb,
};

struct Route {
  std::string_view method;
  std::string_view path;
  bool prefix;  // the path is a prefix followed by one identifier
  Access access;
  size_t body_limit;
  Service::Handler handler;
  Service::StagedHandler staged = nullptr;  // instead of `handler`
  bool hashes_password = false;             // runs Argon2id (see Service::HashesPassword)
};

constexpr std::string_view kBearer = "Bearer ";
constexpr std::array<std::string_view, 3> kProofHeaders = {"x-dosvik-time", "x-dosvik-nonce", "x-dosvik-proof"};

}  // namespace

// The endpoint table; the handler checks the caller as its endpoint needs.
class RouteTable {
 public:
  static const Route* Find(std::string_view method, std::string_view path, bool& path_known);
};

const Route* RouteTable::Find(std::string_view method, std::string_view path, bool& path_known) {
  constexpr Access kOpen = Access::kOpen;
  constexpr Access kToken = Access::kToken;
  constexpr Access kDevice = Access::kDevice;
  constexpr Access kDeviceOrWeb = Access::kDeviceOrWeb;
  constexpr bool kHashes = true;
  static const std::array<Route, 27> kRoutes = {{
      {"POST", "/auth/start", false, kOpen, kMaxFormBody, nullptr, &Service::AuthStart},
      {"POST", "/auth/verify", false, kOpen, kMaxFormBody, nullptr, &Service::AuthVerify, kHashes},
      {"POST", "/auth/password", false, kOpen, kMaxFormBody, nullptr, &Service::AuthPassword, kHashes},
      {"GET", "/auth/me", false, kDevice, kMaxFormBody, &Service::AuthMe},
      {"POST", "/auth/refresh", false, kDevice, kMaxFormBody, &Service::AuthRefresh},
      {"POST", "/logout", false, kToken, kMaxFormBody, &Service::Logout},
      {"GET", "/vault", false, kToken, kMaxFormBody, &Service::VaultGet},
      {"POST", "/vault", false, kToken, kMaxRecordBody, &Service::VaultCreate},
      {"PUT", "/vault", false, kToken, kMaxRecordBody, &Service::VaultReplace},
      {"POST", "/devices/enroll", false, kToken, kMaxRecordBody, &Service::DeviceEnroll},
      {"GET", "/devices", false, kDeviceOrWeb, kMaxFormBody, &Service::DeviceList},
      {"POST", "/devices/metadata", false, kDevice, kMaxRecordBody, &Service::DeviceMetadata},
      {"POST", "/devices/revoke", false, kDevice, kMaxFormBody, &Service::DeviceRevoke},
      {"GET", "/operations", false, kDeviceOrWeb, kMaxFormBody, &Service::OperationList},
      {"POST", "/operations", false, kDevice, kMaxJsonBody, nullptr, &Service::OperationPost},
      {"POST", "/assets/init", false, kDevice, kMaxFormBody, &Service::AssetInit},
      {"PUT", "/assets/", true, kDevice, kMaxChunkBody, nullptr, &Service::AssetPut},
      {"GET", "/assets/", true, kDeviceOrWeb, kMaxFormBody, &Service::AssetGet},
      {"GET", "/events", false, kDevice, kMaxFormBody, &Service::EventList},
      {"POST", "/account/deletion", false, kDevice, kMaxFormBody, &Service::AccountDeletion},
      {"POST", "/pairing/start", false, kToken, kMaxRecordBody, &Service::PairingStart},
      {"GET", "/pairing/result", false, kToken, kMaxFormBody, &Service::PairingResult},
      {"GET", "/pairing/lookup", false, kDevice, kMaxFormBody, &Service::PairingLookup},
      {"POST", "/pairing/approve", false, kDevice, kMaxRecordBody, &Service::PairingApprove},
      {"POST", "/pairing/cancel", false, kToken, kMaxFormBody, &Service::PairingCancel},
      {"GET", "/pairing/list", false, kDevice, kMaxFormBody, &Service::PairingList},
      {"", "", false, kOpen, 0, nullptr},
  }};
  path_known = false;
  for (const Route& r : kRoutes) {
    if (r.handler == nullptr && r.staged == nullptr) break;
    const bool matches = r.prefix ? path.size() > r.path.size() && path.starts_with(r.path) &&
                                        path.find('/', r.path.size()) == std::string_view::npos &&
                                        path != "/assets/init"
                                  : path == r.path;
    if (!matches) continue;
    path_known = true;
    if (r.method == method) return &r;
  }
  return nullptr;
}

namespace {

// The route of a request, or the answer for a path or method without one.
std::variant<const Route*, HttpResponse> RouteOf(const HttpRequest& request) {
  bool path_known = false;
  const Route* route = RouteTable::Find(request.method, request.Path(), path_known);
  if (route != nullptr) return route;
  return path_known ? ErrorAnswer(405, codes::kMethodNotAllowed) : ErrorAnswer(404, codes::kNotFound);
}

// The token of an "Authorization: Bearer TOKEN" header, or empty.
std::string_view BearerToken(const HttpRequest& request) {
  const std::string_view auth = request.Header("authorization");
  return auth.starts_with(kBearer) ? auth.substr(kBearer.size()) : std::string_view();
}

}  // namespace

HttpResponse Service::Handle(const HttpRequest& request) {
  std::string endpoint = "other";
  if (options_.metrics == nullptr) return Dispatch(request, endpoint);
  const auto started = std::chrono::steady_clock::now();
  HttpResponse answer = Dispatch(request, endpoint);
  options_.metrics->CountRequest(
      endpoint, answer.status, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return answer;
}

HttpResponse Service::Dispatch(const HttpRequest& request, std::string& endpoint) {
  try {
    if (WebFiles::Serves(request.Path())) {
      endpoint = "web";
      return options_.web != nullptr ? options_.web->Answer(request) : ErrorAnswer(404, codes::kNotFound);
    }
    auto route = RouteOf(request);
    if (auto* refusal = std::get_if<HttpResponse>(&route)) return std::move(*refusal);
    const Route& r = *std::get<const Route*>(route);
    endpoint = std::string(r.method) + " " + std::string(r.path);
    if (request.body.size() > r.body_limit) return ErrorAnswer(413, codes::kTooLarge);
    if (r.staged != nullptr) {
      CleanUpIfDue(NowMillis());
      Result<HttpResponse> answer = (this->*r.staged)(request);
      return answer ? std::move(*answer) : AnswerFor(answer.error());
    }
    return Run(request, r.handler);
  } catch (const std::exception&) {
    return ErrorAnswer(500, codes::kInternal);
  }
}

std::optional<HttpResponse> Service::CheckHead(const HttpRequest& head, uint64_t body_bytes) const {
  if (WebFiles::Serves(head.Path())) {
    return body_bytes > kMaxFormBody ? std::optional(ErrorAnswer(413, codes::kTooLarge)) : std::nullopt;
  }
  auto route = RouteOf(head);
  if (auto* refusal = std::get_if<HttpResponse>(&route)) return std::move(*refusal);
  const Route& r = *std::get<const Route*>(route);
  if (body_bytes > r.body_limit) return ErrorAnswer(413, codes::kTooLarge);
  if (r.access == Access::kOpen) return std::nullopt;
  if (BearerToken(head).empty()) return ErrorAnswer(401, codes::kUnauthorized);
  if (r.access == Access::kToken || r.access == Access::kDeviceOrWeb) return std::nullopt;
  for (std::string_view name : kProofHeaders) {
    if (head.Header(name).empty()) return ErrorAnswer(401, codes::kUnauthorized);
  }
  return std::nullopt;
}

bool Service::HashesPassword(const HttpRequest& head) {
  auto route = RouteOf(head);
  const Route* const* r = std::get_if<const Route*>(&route);
  return r != nullptr && (*r)->hashes_password;
}

std::optional<HttpResponse> Service::CheckCaller(const HttpRequest& head, uint64_t body_bytes) {
  try {
    if (auto refusal = CheckHead(head, body_bytes)) return refusal;
    if (WebFiles::Serves(head.Path())) return std::nullopt;
    const Route& r = *std::get<const Route*>(RouteOf(head));
    if (r.access == Access::kOpen) return std::nullopt;
    const int64_t now = NowMillis();
    Status allowed = store_.Transact([&](StoreTx& tx) -> Status {
      ASSIGN_OR_RETURN(Session session, LiveSession(tx, BearerToken(head), now));
      if (!session.device_id.empty()) {
        ASSIGN_OR_RETURN(auto device, tx.DeviceOf(session.account_id, session.device_id));
        if (!device || device->revoked) return Fail(Refuse(403, codes::kDeviceRevoked));
      } else if (r.access == Access::kDevice) {
        return Fail(Refuse(401, codes::kUnauthorized));
      }
      const bool chunk_upload = r.method == "PUT" && r.prefix;
      if (!chunk_upload) return {};
      const std::string_view id = head.Path().substr(r.path.size());
      ASSIGN_OR_RETURN(auto chunk, tx.ChunkOf(session.account_id, std::string(id)));
      if (!chunk) return Fail(Refuse(409, codes::kUploadNotStarted));
      if (static_cast<uint64_t>(chunk->size) != body_bytes) return Fail(Refuse(400, codes::kDigestMismatch));
      return {};
    }, Store::Durability::kRelaxed);
    if (!allowed) return AnswerFor(allowed.error());
    return std::nullopt;
  } catch (const std::exception&) {
    return ErrorAnswer(500, codes::kInternal);
  }
}

HttpResponse Service::Run(const HttpRequest& request, Handler handler) {
  CleanUpIfDue(NowMillis());
  HttpResponse answer;
  Status done = Transact(request,
                         request.method == "GET" ? Store::Durability::kRelaxed : Store::Durability::kFlushed,
                         [&](Call& call) -> Status {
                           ASSIGN_OR_RETURN(answer, (this->*handler)(call));
                           return {};
                         });
  if (!done) return AnswerFor(done.error());
  return answer;
}

Status Service::Transact(const HttpRequest& request, Store::Durability durability,
                         const std::function<Status(Call&)>& body, Store::Isolation isolation) {
  // Signature checks cost more than the SQL of most requests; done here,
  // they run side by side instead of in the commit group's turn.
  const std::optional<EarlyProof> early = VerifyEarly(request);
  std::optional<Error> refused_after_commit;
  Status done = store_.Transact(
      [&](StoreTx& tx) -> Status {
        Call call{request, tx, NowMillis(), {}, {}, {}, &early};
        refused_after_commit.reset();
        Status result = body(call);
        const Error* refusal = result ? nullptr : result.error().FindCloud();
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
    if (refusal == nullptr || refusal->status() >= 500) options_.metrics->CountStoreError();
  }
  return done;
}

std::optional<SessionHint> Service::HintFor(const HttpRequest& request) const {
  const std::string_view token = BearerToken(request);
  if (token.empty()) return std::nullopt;
  return device_keys_.Find(CredentialDigest(std::string(token)));
}

std::optional<EarlyProof> Service::VerifyEarly(const HttpRequest& request) const {
  const std::string_view token = BearerToken(request);
  if (token.empty() || request.Header(kProofHeaders[2]).empty()) return std::nullopt;
  auto hint = HintFor(request);
  if (!hint) return std::nullopt;
  const protocol::ProofHeaders headers{std::string(request.Header(kProofHeaders[0])),
                                       std::string(request.Header(kProofHeaders[1])),
                                       std::string(request.Header(kProofHeaders[2]))};
  auto signed_at = protocol::VerifyRequest({request.method, request.target}, request.body, std::string(token), headers,
                                           hint->public_key);
  if (!signed_at) return std::nullopt;
  return EarlyProof{std::move(hint->public_key), *signed_at};
}

void Service::CleanUpIfDue(int64_t now) {
  int64_t last = last_cleanup_.load();
  if (now - last < kCleanupEveryMillis) return;
  if (!last_cleanup_.compare_exchange_strong(last, now)) return;
  const CleanupHorizons horizons{now - kNonceMemoryMillis, now - kAttemptMemoryMillis,
                                 now - kExpiredSessionMemoryMillis, now, now - kExpiredPairingMemoryMillis};
  // Bookkeeping only: a clean-up lost to a crash is done again by the next
  // one, and a failed one leaves everything in place until then.
  (void)store_.Transact([&](StoreTx& tx) { return tx.ForgetExpired(horizons); }, Store::Durability::kRelaxed);
  RemoveUnusedChunks(now);
}

Status Service::LimitPerAddress(Call& call, std::string_view kind) {
  const std::string bucket = "address:" + std::string(kind) + ":" + AddressPrefix(call.request.client_address);
  ASSIGN_OR_RETURN(int64_t recent, call.tx.CountAttempts(bucket, call.now - kAddressWindowMillis));
  if (recent >= options_.requests_per_address) return Fail(Refuse(429, codes::kTryLater));
  return call.tx.AddAttempt(bucket, call.now);
}

Result<Session> Service::LiveSession(StoreTx& tx, std::string_view token, int64_t now) {
  if (token.empty()) return Fail(Refuse(401, codes::kUnauthorized));
  ASSIGN_OR_RETURN(auto session, tx.SessionByDigest(CredentialDigest(std::string(token))));
  if (!session) return Fail(Refuse(401, codes::kUnauthorized));
  if (session->expires <= now) return Fail(Refuse(401, codes::kLoginRequired));
  return std::move(*session);
}

Status Service::Authenticate(Call& call, ProofRule rule, WebSession web) {
  const std::string_view token = BearerToken(call.request);
  ASSIGN_OR_RETURN(call.session, LiveSession(call.tx, token, call.now));
  call.token = std::string(token);

  const bool bound = !call.session.device_id.empty();
  if (!bound) {
    ASSIGN_OR_RETURN(const bool web_session, AdmitWebSession(call, web));
    if (web_session) return {};
    if (rule == ProofRule::kDevice) return Fail(Refuse(401, codes::kUnauthorized));
    return {};
  }
  ASSIGN_OR_RETURN(auto device, call.tx.DeviceOf(call.session.account_id, call.session.device_id));
  if (!device || device->revoked) return Fail(Refuse(403, codes::kDeviceRevoked));
  call.device = std::move(*device);
  if (rule == ProofRule::kLoginToken) return {};

  const protocol::ProofHeaders headers{std::string(call.request.Header(kProofHeaders[0])),
                                       std::string(call.request.Header(kProofHeaders[1])),
                                       std::string(call.request.Header(kProofHeaders[2]))};
  const std::optional<EarlyProof>* early = call.early_proof;
  std::optional<int64_t> signed_at;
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
  if (*signed_at < now_seconds - kProofSkewSeconds || *signed_at > now_seconds + kProofSkewSeconds) {
    return Fail(Refuse(401, codes::kUnauthorized));
  }
  ASSIGN_OR_RETURN(bool fresh, call.tx.InsertNonce(headers.nonce, call.now));
  if (!fresh) return Fail(Refuse(401, codes::kUnauthorized));
  return call.tx.TouchDevice(call.session.account_id, call.device.id, call.now);
}

Status Service::Reauthenticate(Call& call) {
  ASSIGN_OR_RETURN(const Session session, LiveSession(call.tx, call.token, call.now));
  if (session.device_id != call.session.device_id) return Fail(Refuse(401, codes::kUnauthorized));
  ASSIGN_OR_RETURN(auto device, call.tx.DeviceOf(session.account_id, session.device_id));
  if (!device || device->revoked) return Fail(Refuse(403, codes::kDeviceRevoked));
  return {};
}

Status Service::LockAgainstPosts(Call& call) { return call.tx.LockAccount(call.session.account_id); }

}  // namespace qb::cloud
