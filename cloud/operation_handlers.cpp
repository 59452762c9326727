#include <charconv>

#include "base/json/writer.h"
#include "cloud/messages.h"
#include "cloud/request_body.h"
#include "cloud/service.h"
#include "core/crypto/records.h"
#include "protocol/limits.h"
#include "protocol/records.h"
#include "protocol/statement_signature.h"
#include "protocol/statements.h"

namespace qb::cloud {
namespace {

// The operation quota counts per UTC day, as the store's usage row does.
constexpr int64_t kDayMillis = 24LL * 3600 * 1000;

using core::Packet;

Result<Packet> ReadPacket(const HttpRequest& request) {
  ASSIGN_OR_RETURN(Packet p, RecordBody<Packet>(request));
  if (!IsIdentifier(p.id) || p.sequence < 1 || p.cipher.empty() || p.signature.empty()) {
    return Fail(Refuse(400, codes::kInvalidPacket));
  }
  for (const std::string& id : p.asset_ids) {
    if (!IsIdentifier(id)) return Fail(Refuse(400, codes::kInvalidPacket));
  }
  return p;
}

bool SignatureHolds(const Packet& p, const std::string& account_id, const std::string& vault_id,
                    const std::string& public_key) {
  return protocol::VerifyStatement(public_key, p.signature,
                                   protocol::OperationStatement({.account = account_id, .vault = vault_id}, p));
}

// A cursor given in the query: a plain decimal, at least 0.
Result<int64_t> CursorOf(const HttpRequest& request) {
  const std::string text = request.QueryValue("cursor");
  int64_t cursor = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), cursor);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || cursor < 0) {
    return Fail(Refuse(400, codes::kBadRequest));
  }
  return cursor;
}

}  // namespace

// Everything that needs no store runs before the request joins its commit
// group, where the requests of a group run one after another: parsing, the
// canonical text and, with the key, account and vault last seen behind the
// session, the packet's signature. Inside the transaction the checks run in
// their usual order, and the early signature verdict counts only when the
// values read there are the ones it was reached with.
//
// Posts of one account queue on the account's lock rather than fail and
// run again (Isolation::kAccountLocked). What decides the answer is then
// kept: the log and the day's count change only under that lock, the
// listed chunks are locked as they are named, the vault's id and epoch never
// change, and the session and device are read again under the lock
// (Reauthenticate).
Result<HttpResponse> Service::OperationPost(const HttpRequest& request, const protocol::Endpoint& endpoint) {
  const Result<Packet> parsed = ReadPacket(request);
  // The stored form: the packet's canonical JSON, with only the members the
  // log defines.
  Result<std::string> canonical = parsed ? json::Marshal(parsed->ToJson()) : Result<std::string>(Fail(parsed.error()));
  std::optional<SessionHint> early_signer;
  if (canonical) {
    early_signer = HintFor(request);
    if (early_signer && (early_signer->vault_id.empty() ||
                         !SignatureHolds(*parsed, early_signer->account_id, early_signer->vault_id,
                                         early_signer->public_key))) {
      early_signer.reset();
    }
  }

  HttpResponse answer;
  const auto post = [&](Call& call) -> Status {
    RETURN_IF_ERROR(Authenticate(call));
    if (!parsed) return Fail(parsed.error());
    const Packet& packet = *parsed;
    const std::string& account = call.session.account_id;
    if (packet.device_id != call.session.device_id) return Fail(Refuse(403, codes::kForbidden));
    if (!canonical) return Fail(canonical.error());
    const std::string& text = *canonical;
    if (text.size() > protocol::kMaxPacketText) return Fail(Refuse(413, codes::kTooLarge));
    RETURN_IF_ERROR(call.tx.LockAccount(account));
    RETURN_IF_ERROR(Reauthenticate(call));

    ASSIGN_OR_RETURN(auto earlier, call.tx.OperationByPacket(account, packet.id));
    if (earlier) {
      // A retried upload of the same packet is answered as the first one was.
      if (earlier->packet != text) return Fail(Refuse(409, codes::kConflict));
      answer = JsonAnswer(json::RecordBuilder().Add("cursor", earlier->cursor).Build());
      return {};
    }
    ASSIGN_OR_RETURN(auto vault, call.tx.VaultOf(account));
    if (!vault) return Fail(Refuse(409, codes::kConflict));
    if (packet.epoch != vault->epoch) return Fail(Refuse(400, codes::kInvalidPacket));
    const Device& device = call.device;
    const bool verified_early = early_signer && early_signer->account_id == account &&
                                early_signer->vault_id == vault->id &&
                                early_signer->public_key == device.public_key;
    if (!verified_early) {
      if (!SignatureHolds(packet, account, vault->id, device.public_key)) {
        return Fail(Refuse(400, codes::kInvalidPacket));
      }
      device_keys_.RememberVault(call.session.token_digest, vault->id);
    }
    // Named from now on, listed chunks are never cleaned up; a refusal
    // below rolls the marks back.
    for (const std::string& id : packet.asset_ids) {
      ASSIGN_OR_RETURN(bool stored, call.tx.NameStoredChunk(account, id));
      if (!stored) return Fail(Refuse(400, codes::kUnknownAsset));
    }
    ASSIGN_OR_RETURN(AccountUsage usage, call.tx.UsageOf(account));
    if (usage.operation_day == call.now / kDayMillis &&
        usage.day_operations >= options_.quotas.operations_per_day) {
      return Fail(Refuse(429, codes::kOperationQuota));
    }
    ASSIGN_OR_RETURN(int64_t cursor, call.tx.AppendOperation(account, packet.id, packet.device_id, text, call.now));
    answer = JsonAnswer(json::RecordBuilder().Add("cursor", cursor).Build());
    return {};
  };
  RETURN_IF_ERROR(Transact(request, endpoint, Store::Durability::kFlushed, post, Store::Isolation::kAccountLocked));
  return answer;
}

Result<HttpResponse> Service::OperationList(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(int64_t cursor, CursorOf(call.request));
  ASSIGN_OR_RETURN(auto rows, call.tx.OperationsAfter(call.session.account_id, cursor, protocol::kOperationPageSize));
  // The head lets a device whose cursor was moved past the log (a forged or
  // broken answer; cursors are signed by nobody) notice and read it again.
  ASSIGN_OR_RETURN(int64_t head, call.tx.HeadCursor(call.session.account_id));
  HttpResponse answer;
  answer.body = protocol::OperationPageText(rows, head);
  return answer;
}

}  // namespace qb::cloud
