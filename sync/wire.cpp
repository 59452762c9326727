/*
 * Decodes the JSON records of the sync wire format into structs. Each FromJson wraps the value in
 * json::Fields, reads every named field with Get, and returns the first error unchanged. Lists and
 * nested records go through GetList and GetRecord, which treat a null or missing key as empty
 * instead of an error. DeletionReceipt also writes itself back under the same three keys it reads.
 */
#include "sync/wire.h"

#include "base/json/decode.h"

namespace qb::sync {
namespace {

// Reads a list of records; null or missing is the empty list.
template <typename T>
Status GetList(const json::Fields& fields, std::string_view key, std::vector<T>& out) {
  const json::Value* raw = fields.Raw(key);
  if (raw == nullptr || raw->is_null()) return {};
  // Any type other than an array is an error that names the key; one item that fails to decode
  // fails the whole list.
  if (!raw->is_array()) return std::unexpected(json::WrongType(*raw, key, "array"));
  // Reserves the full size up front, since every item either decodes or ends the call.
  out.reserve(raw->as_array().size());
  for (const json::Value& item : raw->as_array()) {
    ASSIGN_OR_RETURN(T record, T::FromJson(item));
    out.push_back(std::move(record));
  }
  return {};
}

// Reads a nested record of type T into `out` (the record or an optional of
// it); null or missing leaves `out` empty.
template <typename T, typename Out>
Status GetRecord(const json::Fields& fields, std::string_view key, Out& out) {
  const json::Value* raw = fields.Raw(key);
  if (raw == nullptr || raw->is_null()) return {};
  // Unlike GetList, there is no type check here: T::FromJson decides what it accepts, and its
  // result is assigned into `out`, filling an optional.
  ASSIGN_OR_RETURN(out, T::FromJson(*raw));
  return {};
}

}  // namespace

Result<LoginState> LoginState::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  LoginState s;
  RETURN_IF_ERROR(f.Get("passwordSetupRequired", s.password_setup_required));
  RETURN_IF_ERROR(f.Get("verificationToken", s.verification_token));
  RETURN_IF_ERROR(f.Get("token", s.token));
  RETURN_IF_ERROR(f.Get("accountId", s.account_id));
  RETURN_IF_ERROR(f.Get("challenge", s.challenge));
  RETURN_IF_ERROR(f.Get("expires", s.expires));
  RETURN_IF_ERROR(f.Get("proofVersion", s.proof_version));
  return s;
}

Result<VaultAnswer> VaultAnswer::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  VaultAnswer a;
  // A null or missing vault leaves a.vault as it was constructed.
  RETURN_IF_ERROR(GetRecord<CloudVault>(f, "vault", a.vault));
  return a;
}

Result<DeviceList> DeviceList::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  DeviceList list;
  RETURN_IF_ERROR(GetList(f, "devices", list.devices));
  return list;
}

Result<OperationRow> OperationRow::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  OperationRow row;
  RETURN_IF_ERROR(f.Get("cursor", row.cursor));
  // A null or missing packet leaves row.packet as it was constructed.
  RETURN_IF_ERROR(GetRecord<core::Packet>(f, "packet", row.packet));
  return row;
}

Result<OperationList> OperationList::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  OperationList list;
  RETURN_IF_ERROR(GetList(f, "operations", list.operations));
  // head stays unset when null or missing, so an absent head differs from a head of 0; any other
  // value is read by Get like any other field.
  if (const json::Value* head = f.Raw("head"); head != nullptr && !head->is_null()) {
    int64_t value = 0;
    RETURN_IF_ERROR(f.Get("head", value));
    list.head = value;
  }
  return list;
}

Result<SessionInfo> SessionInfo::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  SessionInfo s;
  RETURN_IF_ERROR(f.Get("accountId", s.account_id));
  RETURN_IF_ERROR(f.Get("email", s.email));
  RETURN_IF_ERROR(f.Get("name", s.name));
  RETURN_IF_ERROR(f.Get("expires", s.expires));
  return s;
}

Result<RefreshedSession> RefreshedSession::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  RefreshedSession s;
  RETURN_IF_ERROR(f.Get("token", s.token));
  RETURN_IF_ERROR(f.Get("expires", s.expires));
  return s;
}

Result<EventList> EventList::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  EventList e;
  const json::Value* raw = f.Raw("events");
  if (raw == nullptr || raw->is_null()) return e;
  if (!raw->is_array()) return std::unexpected(json::WrongType(*raw, "events", "array"));
  // The events are kept as raw JSON values; none is decoded here.
  e.events = raw->as_array();
  return e;
}

json::Value DeletionReceipt::ToJson() const {
  // Writes the same keys that FromJson reads, so a receipt round-trips through JSON.
  return json::RecordBuilder().Add("requestId", request_id).Add("state", state).Add("created", created).Build();
}

Result<DeletionReceipt> DeletionReceipt::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  DeletionReceipt r;
  RETURN_IF_ERROR(f.Get("requestId", r.request_id));
  RETURN_IF_ERROR(f.Get("state", r.state));
  RETURN_IF_ERROR(f.Get("created", r.created));
  return r;
}

}  // namespace qb::sync
