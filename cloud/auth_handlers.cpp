#include <algorithm>

#include "cloud/credentials.h"
#include "cloud/messages.h"
#include "cloud/request_body.h"
#include "cloud/service.h"
#include "core/crypto/crypto.h"

namespace qb::cloud {
namespace {

constexpr int64_t kCodeLifetimeMillis = 10 * 60 * 1000;
constexpr int64_t kMaxCodeFailures = 5;
constexpr int64_t kSessionLifetimeMillis = 30LL * 24 * 3600 * 1000;
constexpr int64_t kRateWindowMillis = 10 * 60 * 1000;
constexpr int64_t kMaxCodesPerWindow = 5;
constexpr int64_t kMaxPasswordFailuresPerWindow = 5;
constexpr int64_t kProofVersion = 1;
constexpr size_t kMaxEmail = 254;

// Trims, lower-cases ASCII and checks the shape of an address; the result
// goes into a mail header, so nothing that could end or fold a header line
// (control characters, white space) or confuse an address list passes.
std::optional<std::string> NormalEmail(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.size() < 3 || text.size() > kMaxEmail) return std::nullopt;
  const size_t at = text.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == text.size() || text.find('@', at + 1) != text.npos) {
    return std::nullopt;
  }
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f || std::string_view("<>()[]\\,;:\"").find(static_cast<char>(c)) != text.npos) {
      return std::nullopt;
    }
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

Result<std::string> EmailOf(const json::Fields& fields) {
  std::string email;
  RETURN_IF_ERROR(Member(fields, "email", email));
  auto normal = NormalEmail(email);
  if (!normal) return Fail(Refuse(400, codes::kBadRequest));
  return *normal;
}

std::string CodeDigest(std::string_view email, std::string_view code) {
  return CredentialDigest(std::string(email) + "\n" + std::string(code));
}

}  // namespace

Result<HttpResponse> Service::LoginAnswer(Call& call, const std::string& account_id) {
  ASSIGN_OR_RETURN(std::string token, RandomHex(32));
  ASSIGN_OR_RETURN(std::string challenge, RandomHex(32));
  Session session{CredentialDigest(token), account_id, challenge, "", call.now, call.now + kSessionLifetimeMillis};
  RETURN_IF_ERROR(call.tx.InsertSession(session));
  RETURN_IF_ERROR(call.tx.AddEvent(account_id, "signedIn", "", call.now));
  json::Object o;
  o.emplace("passwordSetupRequired", false);
  o.emplace("verificationToken", "");
  o.emplace("token", token);
  o.emplace("accountId", account_id);
  o.emplace("challenge", challenge);
  o.emplace("expires", session.expires);
  o.emplace("proofVersion", kProofVersion);
  return JsonAnswer(json::Value(std::move(o)));
}

Result<HttpResponse> Service::AuthStart(Call& call) {
  RETURN_IF_ERROR(LimitPerAddress(call, "sign-in"));
  ASSIGN_OR_RETURN(json::Value body, JsonBody(call.request));
  ASSIGN_OR_RETURN(auto fields, json::Fields::Of(body));
  ASSIGN_OR_RETURN(std::string email, EmailOf(fields));
  const std::string bucket = "start:" + email;
  ASSIGN_OR_RETURN(int64_t recent, call.tx.CountAttempts(bucket, call.now - kRateWindowMillis));
  if (recent >= kMaxCodesPerWindow) return Fail(Refuse(429, codes::kTryLater));
  RETURN_IF_ERROR(call.tx.AddAttempt(bucket, call.now));

  ASSIGN_OR_RETURN(std::string code, RandomSignInCode());
  RETURN_IF_ERROR(call.tx.PutSignInCode({email, CodeDigest(email, code), call.now + kCodeLifetimeMillis, 0}));
  if (mail_ != nullptr) RETURN_IF_ERROR(mail_->SendCode(email, code, call.now));
  json::Object o;
  o.emplace("sent", mail_ != nullptr);
  o.emplace("expires", call.now + kCodeLifetimeMillis);
  if (options_.dev) o.emplace("devCode", code);
  return JsonAnswer(json::Value(std::move(o)));
}

Result<HttpResponse> Service::AuthVerify(Call& call) {
  RETURN_IF_ERROR(LimitPerAddress(call, "sign-in"));
  ASSIGN_OR_RETURN(json::Value body, JsonBody(call.request));
  ASSIGN_OR_RETURN(auto fields, json::Fields::Of(body));
  ASSIGN_OR_RETURN(std::string email, EmailOf(fields));
  std::string code;
  std::string password;
  RETURN_IF_ERROR(Member(fields, "code", code));
  RETURN_IF_ERROR(Member(fields, "password", password));
  const bool with_password = fields.Raw("password") != nullptr && !fields.Raw("password")->is_null();
  if (with_password && !AcceptablePassword(password)) return Fail(Refuse(400, codes::kInvalidPassword));

  ASSIGN_OR_RETURN(auto stored, call.tx.SignInCodeOf(email));
  if (!stored || stored->expires <= call.now || stored->failures >= kMaxCodeFailures) {
    return Fail(Refuse(400, codes::kInvalidCode));
  }
  if (!SameDigest(stored->code_digest, CodeDigest(email, code))) {
    // The failure is counted (and committed); the fifth one ends the code.
    const int64_t failures = stored->failures + 1;
    if (failures >= kMaxCodeFailures) {
      RETURN_IF_ERROR(call.tx.DeleteSignInCode(email));
    } else {
      RETURN_IF_ERROR(call.tx.SetSignInFailures(email, failures));
    }
    return ErrorAnswer(400, codes::kInvalidCode);
  }
  RETURN_IF_ERROR(call.tx.DeleteSignInCode(email));

  ASSIGN_OR_RETURN(auto account, call.tx.AccountByEmail(email));
  if (!account) {
    ASSIGN_OR_RETURN(std::string id, RandomHex(16));
    account = Account{"acct_" + id, email, "", "", call.now};
    RETURN_IF_ERROR(call.tx.InsertAccount(*account));
  }
  if (with_password) {
    ASSIGN_OR_RETURN(std::string hash, HashPassword(password));
    RETURN_IF_ERROR(call.tx.SetPasswordHash(account->id, hash));
  } else if (options_.require_password && account->password_hash.empty()) {
    // The address is proven; a fresh single-use token stands in for the
    // code when the client comes back with the password to set.
    ASSIGN_OR_RETURN(std::string token, RandomHex(32));
    RETURN_IF_ERROR(call.tx.PutSignInCode({email, CodeDigest(email, token), call.now + kCodeLifetimeMillis, 0}));
    json::Object o;
    o.emplace("passwordSetupRequired", true);
    o.emplace("verificationToken", token);
    return JsonAnswer(json::Value(std::move(o)));
  }
  return LoginAnswer(call, account->id);
}

Result<HttpResponse> Service::AuthPassword(Call& call) {
  RETURN_IF_ERROR(LimitPerAddress(call, "sign-in"));
  ASSIGN_OR_RETURN(json::Value body, JsonBody(call.request));
  ASSIGN_OR_RETURN(auto fields, json::Fields::Of(body));
  ASSIGN_OR_RETURN(std::string email, EmailOf(fields));
  std::string password;
  RETURN_IF_ERROR(Member(fields, "password", password));
  const std::string bucket = "password:" + email;
  ASSIGN_OR_RETURN(int64_t failures, call.tx.CountAttempts(bucket, call.now - kRateWindowMillis));
  if (failures >= kMaxPasswordFailuresPerWindow) return Fail(Refuse(429, codes::kTryLater));
  ASSIGN_OR_RETURN(auto account, call.tx.AccountByEmail(email));
  if (!account || !CheckPassword(account->password_hash, password)) {
    RETURN_IF_ERROR(call.tx.AddAttempt(bucket, call.now));
    return ErrorAnswer(401, codes::kInvalidCredentials);
  }
  return LoginAnswer(call, account->id);
}

Result<HttpResponse> Service::AuthMe(Call& call) {
  RETURN_IF_ERROR(Authenticate(call, ProofRule::kDevice));
  ASSIGN_OR_RETURN(auto account, call.tx.AccountById(call.session.account_id));
  if (!account) return Fail(Refuse(401, codes::kLoginRequired));
  json::Object o;
  o.emplace("accountId", account->id);
  o.emplace("email", account->email);
  o.emplace("name", account->name);
  o.emplace("expires", call.session.expires);
  return JsonAnswer(json::Value(std::move(o)));
}

Result<HttpResponse> Service::AuthRefresh(Call& call) {
  RETURN_IF_ERROR(Authenticate(call, ProofRule::kDevice));
  ASSIGN_OR_RETURN(std::string token, RandomHex(32));
  Session next = call.session;
  next.token_digest = CredentialDigest(token);
  next.created = call.now;
  next.expires = call.now + kSessionLifetimeMillis;
  RETURN_IF_ERROR(call.tx.InsertSession(next));
  RETURN_IF_ERROR(call.tx.DeleteSession(call.session.token_digest));
  json::Object o;
  o.emplace("token", token);
  o.emplace("expires", next.expires);
  return JsonAnswer(json::Value(std::move(o)));
}

Result<HttpResponse> Service::Logout(Call& call) {
  RETURN_IF_ERROR(Authenticate(call, ProofRule::kWhenBound, WebSession::kAllowed));
  RETURN_IF_ERROR(call.tx.DeleteSession(call.session.token_digest));
  return JsonAnswer(json::Value::EmptyObject());
}

}  // namespace qb::cloud
