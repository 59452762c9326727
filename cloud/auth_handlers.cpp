#include <algorithm>

#include "cloud/credentials.h"
#include "cloud/messages.h"
#include "cloud/request_body.h"
#include "cloud/service.h"
#include "core/crypto/crypto.h"

namespace qb::cloud {
namespace {

constexpr int64_t kCodeLifetimeMillis = 10 * 60 * 1000;
constexpr int64_t kSessionLifetimeMillis = 30LL * 24 * 3600 * 1000;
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

// Codes are compared as NormalSignInCode makes them, whatever the user typed.
std::string CodeDigest(std::string_view email, std::string_view code) {
  return CredentialDigest(std::string(email) + "\n" + NormalSignInCode(code));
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

Result<HttpResponse> Service::AuthStart(const HttpRequest& request, const protocol::Endpoint& endpoint) {
  ASSIGN_OR_RETURN(json::Value body, JsonBody(request));
  ASSIGN_OR_RETURN(auto fields, json::Fields::Of(body));
  ASSIGN_OR_RETURN(std::string email, EmailOf(fields));
  ASSIGN_OR_RETURN(std::string code, RandomSignInCode());
  int64_t sent_at = 0;
  const Status issued = Transact(request, endpoint, Store::Durability::kFlushed, [&](Call& call) -> Status {
    RETURN_IF_ERROR(LimitPerAddress(call, "sign-in"));
    RETURN_IF_ERROR(LimitCodes(call));
    sent_at = call.now;
    // Earlier codes of the address stay valid: a stranger asking for codes
    // in someone's name must not void the one that person is typing.
    return call.tx.PutSignInCode({email, CodeDigest(email, code), call.now + kCodeLifetimeMillis});
  });
  RETURN_IF_ERROR(issued);
  // The message file is flushed outside the transaction: no commit waits
  // for it. A code whose message failed simply expires unused.
  if (mail_ != nullptr) RETURN_IF_ERROR(mail_->SendCode(email, code, sent_at));
  json::Object o;
  o.emplace("sent", mail_ != nullptr);
  o.emplace("expires", sent_at + kCodeLifetimeMillis);
  if (options_.dev) o.emplace("devCode", code);
  return JsonAnswer(json::Value(std::move(o)));
}

// Hashing a new password takes a tenth of a second and more, so it runs
// between two transactions: the first counts the request and finds the code
// live (only then is anything hashed), the second uses the code up.
Result<HttpResponse> Service::AuthVerify(const HttpRequest& request, const protocol::Endpoint& endpoint) {
  ASSIGN_OR_RETURN(json::Value body, JsonBody(request));
  ASSIGN_OR_RETURN(auto fields, json::Fields::Of(body));
  ASSIGN_OR_RETURN(std::string email, EmailOf(fields));
  std::string code;
  std::string password;
  RETURN_IF_ERROR(Member(fields, "code", code));
  RETURN_IF_ERROR(Member(fields, "password", password));
  const bool with_password = fields.Raw("password") != nullptr && !fields.Raw("password")->is_null();
  if (with_password && !AcceptablePassword(password)) return Fail(Refuse(400, codes::kInvalidPassword));
  const std::string digest = CodeDigest(email, code);

  // Checks the code; a wrong one is counted, and the count kept.
  auto check_code = [&](Call& call) -> Status {
    ASSIGN_OR_RETURN(bool live, call.tx.LiveSignInCode(email, digest, call.now));
    if (live) return {};
    RETURN_IF_ERROR(CountSignInFailure(call));
    return call.RefuseKeepingRecords(400, codes::kInvalidCode);
  };
  std::string hash;
  if (with_password) {
    const Status checked = Transact(request, endpoint, Store::Durability::kRelaxed, [&](Call& call) -> Status {
      RETURN_IF_ERROR(LimitSignIn(call));
      return check_code(call);
    });
    RETURN_IF_ERROR(checked);
    ASSIGN_OR_RETURN(hash, HashPassword(password));
  }

  HttpResponse answer;
  const Status used = Transact(request, endpoint, Store::Durability::kFlushed, [&](Call& call) -> Status {
    if (with_password) {
      // Counted in the first step; gone since then only by its own use.
      ASSIGN_OR_RETURN(bool live, call.tx.LiveSignInCode(email, digest, call.now));
      if (!live) return Fail(Refuse(400, codes::kInvalidCode));
    } else {
      RETURN_IF_ERROR(LimitSignIn(call));
      RETURN_IF_ERROR(check_code(call));
    }
    // Every code of the address ends with the first one used.
    RETURN_IF_ERROR(call.tx.DeleteSignInCodes(email));
    ASSIGN_OR_RETURN(auto account, call.tx.AccountByEmail(email));
    if (!account) {
      ASSIGN_OR_RETURN(std::string id, RandomHex(16));
      account = Account{"acct_" + id, email, "", "", call.now};
      RETURN_IF_ERROR(call.tx.InsertAccount(*account));
    }
    if (with_password) {
      RETURN_IF_ERROR(call.tx.SetPasswordHash(account->id, hash));
    } else if (options_.require_password && account->password_hash.empty()) {
      // The address is proven; a fresh single-use token stands in for the
      // code when the client comes back with the password to set.
      ASSIGN_OR_RETURN(std::string token, RandomHex(32));
      RETURN_IF_ERROR(call.tx.PutSignInCode({email, CodeDigest(email, token), call.now + kCodeLifetimeMillis}));
      json::Object o;
      o.emplace("passwordSetupRequired", true);
      o.emplace("verificationToken", token);
      answer = JsonAnswer(json::Value(std::move(o)));
      return {};
    }
    ASSIGN_OR_RETURN(answer, LoginAnswer(call, account->id));
    return {};
  });
  RETURN_IF_ERROR(used);
  return answer;
}

// Read, verify, then write: the Argon2id check runs outside any
// transaction. An address without an account, or without a password, is
// checked against a fixed hash all the same (CheckPassword), so both
// answers take the same time and say the same thing.
Result<HttpResponse> Service::AuthPassword(const HttpRequest& request, const protocol::Endpoint& endpoint) {
  ASSIGN_OR_RETURN(json::Value body, JsonBody(request));
  ASSIGN_OR_RETURN(auto fields, json::Fields::Of(body));
  ASSIGN_OR_RETURN(std::string email, EmailOf(fields));
  std::string password;
  RETURN_IF_ERROR(Member(fields, "password", password));

  Account account;
  const Status looked_up = Transact(request, endpoint, Store::Durability::kRelaxed, [&](Call& call) -> Status {
    RETURN_IF_ERROR(LimitSignIn(call));
    ASSIGN_OR_RETURN(auto found, call.tx.AccountByEmail(email));
    if (found) account = std::move(*found);
    return {};
  });
  RETURN_IF_ERROR(looked_up);
  const bool matches = CheckPassword(account.password_hash, password);

  HttpResponse answer;
  const Status answered = Transact(
      request, endpoint, matches ? Store::Durability::kFlushed : Store::Durability::kRelaxed, [&](Call& call) -> Status {
        if (matches) {
          // The password may have been replaced while the old one was checked.
          ASSIGN_OR_RETURN(auto now, call.tx.AccountById(account.id));
          if (now && now->password_hash == account.password_hash) {
            ASSIGN_OR_RETURN(answer, LoginAnswer(call, account.id));
            return {};
          }
        }
        RETURN_IF_ERROR(CountSignInFailure(call));
        return call.RefuseKeepingRecords(401, codes::kInvalidCredentials);
      });
  RETURN_IF_ERROR(answered);
  return answer;
}

Result<HttpResponse> Service::AuthMe(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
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
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(std::string token, RandomHex(32));
  Session next = call.session;
  next.token_digest = CredentialDigest(token);
  next.created = call.now;
  next.expires = call.now + kSessionLifetimeMillis;
  RETURN_IF_ERROR(call.tx.InsertSession(next));
  RETURN_IF_ERROR(LockAgainstPosts(call));
  RETURN_IF_ERROR(call.tx.DeleteSession(call.session.token_digest));
  json::Object o;
  o.emplace("token", token);
  o.emplace("expires", next.expires);
  return JsonAnswer(json::Value(std::move(o)));
}

Result<HttpResponse> Service::Logout(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  RETURN_IF_ERROR(LockAgainstPosts(call));
  RETURN_IF_ERROR(call.tx.DeleteSession(call.session.token_digest));
  return JsonAnswer(json::Value::EmptyObject());
}

}  // namespace qb::cloud
