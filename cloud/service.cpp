#include "cloud/service.h"

#include <array>
#include <exception>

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

struct Route {
  std::string_view method;
  std::string_view path;
  bool prefix;  // the path is a prefix followed by one identifier
  Service::Handler handler;
  Service::StagedHandler staged = nullptr;  // instead of `handler`
};

}  // namespace

// The endpoint table; the handler checks the caller as its endpoint needs.
class RouteTable {
 public:
  static const Route* Find(std::string_view method, std::string_view path, bool& path_known);
};

const Route* RouteTable::Find(std::string_view method, std::string_view path, bool& path_known) {
  static const std::array<Route, 27> kRoutes = {{
      {"POST", "/auth/start", false, nullptr, &Service::AuthStart},
      {"POST", "/auth/verify", false, nullptr, &Service::AuthVerify},
      {"POST", "/auth/password", false, nullptr, &Service::AuthPassword},
      {"GET", "/auth/me", false, &Service::AuthMe},
      {"POST", "/auth/refresh", false, &Service::AuthRefresh},
      {"POST", "/logout", false, &Service::Logout},
      {"GET", "/vault", false, &Service::VaultGet},
      {"POST", "/vault", false, &Service::VaultCreate},
      {"PUT", "/vault", false, &Service::VaultReplace},
      {"POST", "/devices/enroll", false, &Service::DeviceEnroll},
      {"GET", "/devices", false, &Service::DeviceList},
      {"POST", "/devices/metadata", false, &Service::DeviceMetadata},
      {"POST", "/devices/revoke", false, &Service::DeviceRevoke},
      {"GET", "/operations", false, &Service::OperationList},
      {"POST", "/operations", false, &Service::OperationPost},
      {"POST", "/assets/init", false, &Service::AssetInit},
      {"PUT", "/assets/", true, nullptr, &Service::AssetPut},
      {"GET", "/assets/", true, &Service::AssetGet},
      {"GET", "/events", false, &Service::EventList},
      {"POST", "/account/deletion", false, &Service::AccountDeletion},
      {"POST", "/pairing/start", false, &Service::PairingStart},
      {"GET", "/pairing/result", false, &Service::PairingResult},
      {"GET", "/pairing/lookup", false, &Service::PairingLookup},
      {"POST", "/pairing/approve", false, &Service::PairingApprove},
      {"POST", "/pairing/cancel", false, &Service::PairingCancel},
      {"GET", "/pairing/list", false, &Service::PairingList},
      {"", "", false, nullptr},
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

HttpResponse Service::Handle(const HttpRequest& request) {
  try {
    bool path_known = false;
    const Route* route = RouteTable::Find(request.method, request.Path(), path_known);
    if (route == nullptr) {
      return path_known ? ErrorAnswer(405, codes::kMethodNotAllowed) : ErrorAnswer(404, codes::kNotFound);
    }
    const size_t limit = route->prefix ? kMaxChunkBody : kMaxJsonBody;
    if (request.body.size() > limit) return ErrorAnswer(413, codes::kTooLarge);
    if (route->staged != nullptr) {
      CleanUpIfDue(NowMillis());
      Result<HttpResponse> answer = (this->*route->staged)(request);
      return answer ? std::move(*answer) : AnswerFor(answer.error());
    }
    return Run(request, route->handler);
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
                         const std::function<Status(Call&)>& body) {
  return store_.Transact(
      [&](StoreTx& tx) -> Status {
        Call call{request, tx, NowMillis(), {}, {}};
        return body(call);
      },
      durability);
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

Status Service::Authenticate(Call& call, ProofRule rule) {
  const std::string_view auth = call.request.Header("authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (!auth.starts_with(kBearer) || auth.size() == kBearer.size()) return Fail(Refuse(401, codes::kUnauthorized));
  call.token = std::string(auth.substr(kBearer.size()));
  ASSIGN_OR_RETURN(auto session, call.tx.SessionByDigest(CredentialDigest(call.token)));
  if (!session) return Fail(Refuse(401, codes::kUnauthorized));
  if (session->expires <= call.now) return Fail(Refuse(401, codes::kLoginRequired));
  call.session = std::move(*session);

  const bool bound = !call.session.device_id.empty();
  if (!bound) {
    if (rule == ProofRule::kDevice) return Fail(Refuse(401, codes::kUnauthorized));
    return {};
  }
  ASSIGN_OR_RETURN(auto device, call.tx.DeviceOf(call.session.account_id, call.session.device_id));
  if (!device || device->revoked) return Fail(Refuse(403, codes::kDeviceRevoked));
  if (rule == ProofRule::kLoginToken) return {};

  const protocol::ProofHeaders headers{std::string(call.request.Header("x-dosvik-time")),
                                       std::string(call.request.Header("x-dosvik-nonce")),
                                       std::string(call.request.Header("x-dosvik-proof"))};
  auto signed_at = protocol::VerifyRequest({call.request.method, call.request.target}, call.request.body, call.token,
                                           headers, device->public_key);
  if (!signed_at) return Fail(Refuse(401, codes::kUnauthorized));
  const int64_t now_seconds = call.now / 1000;
  if (*signed_at < now_seconds - kProofSkewSeconds || *signed_at > now_seconds + kProofSkewSeconds) {
    return Fail(Refuse(401, codes::kUnauthorized));
  }
  ASSIGN_OR_RETURN(bool fresh, call.tx.InsertNonce(headers.nonce, call.now));
  if (!fresh) return Fail(Refuse(401, codes::kUnauthorized));
  return call.tx.TouchDevice(call.session.account_id, device->id, call.now);
}

}  // namespace qb::cloud
