/*
 * Converts the authorization service's records to JSON records, whose members keep the order they
 * are added in. It also decodes a persisted State back. Encoding omits an empty hash or binding
 * and a null receipt result. Decoding goes through json::Fields, stops at the first member of the
 * wrong type, and rebuilds the receipts map in key order.
 */
#include "agent/records.h"

#include "base/json/decode.h"

namespace qb::agent {
namespace {

// Lists that have never held anything are written as null, as the persisted
// state always has been.
template <typename T>
json::Value ListOrNull(const std::vector<T>& items) {
  if (items.empty()) return nullptr;
  json::Array out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(ToJson(item));
  return out;
}

template <typename T>
json::Value List(const std::vector<T>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(ToJson(item));
  return out;
}

Result<Grant> GrantFromJSON(const json::Value& v) {
  // A value that is not an object fails here, before any member is read.
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  Grant g;
  RETURN_IF_ERROR(f.Get("id", g.id));
  RETURN_IF_ERROR(f.Get("name", g.name));
  RETURN_IF_ERROR(f.Get("hash", g.hash));
  RETURN_IF_ERROR(f.Get("binding", g.binding));
  // write and revoked must be booleans and the times integers; a member of any other JSON type
  // fails the whole decode.
  RETURN_IF_ERROR(f.Get("write", g.write));
  RETURN_IF_ERROR(f.Get("expires", g.expires));
  RETURN_IF_ERROR(f.Get("lastUsed", g.last_used));
  RETURN_IF_ERROR(f.Get("revoked", g.revoked));
  return g;
}

Result<Receipt> ReceiptFromJSON(const json::Value& v) {
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  Receipt r;
  RETURN_IF_ERROR(f.Get("digest", r.digest));
  RETURN_IF_ERROR(f.Get("complete", r.complete));
  // A receipt written with its result omitted decodes back to a null result, so the round trip
  // reproduces the same text.
  RETURN_IF_ERROR(f.Get("result", r.result));
  return r;
}

Result<Audit> AuditFromJSON(const json::Value& v) {
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  Audit a;
  RETURN_IF_ERROR(f.Get("time", a.time));
  RETURN_IF_ERROR(f.Get("grant", a.grant));
  RETURN_IF_ERROR(f.Get("tool", a.tool));
  RETURN_IF_ERROR(f.Get("status", a.status));
  // count must be a whole number; 1.5 fails.
  RETURN_IF_ERROR(f.Get("count", a.count));
  return a;
}

template <typename T>
Result<std::vector<T>> ListFromJSON(const json::Value* v, std::string_view key,
                                    Result<T> (*decode)(const json::Value&)) {
  std::vector<T> out;
  // An absent or null list reads as empty, the counterpart of ListOrNull writing an empty list as
  // null.
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_array()) {
    // For example, {"grants":{}} fails with a message naming the value's type and the field
    // grants.
    return Fail("json: cannot unmarshal " + std::string(json::TypeName(*v)) + " into field " +
                std::string(key) + " of type list");
  }
  out.reserve(v->as_array().size());
  for (const json::Value& item : v->as_array()) {
    // The first item that fails to decode fails the whole list.
    ASSIGN_OR_RETURN(T decoded, decode(item));
    out.push_back(std::move(decoded));
  }
  return out;
}

}  // namespace

json::Value ToJson(const Grant& g) {
  return json::RecordBuilder()
      .Add("id", g.id)
      .Add("name", g.name)
      .AddIf(!g.hash.empty(), "hash", g.hash)
      .AddIf(!g.binding.empty(), "binding", g.binding)
      .Add("write", g.write)
      .Add("expires", g.expires)
      .Add("lastUsed", g.last_used)
      .Add("revoked", g.revoked)
      .Build();
}

json::Value ToJson(const Pending& p) {
  return json::RecordBuilder().Add("id", p.id).Add("name", p.name).Add("expires", p.expires).Build();
}

json::Value ToJson(const Deletion& d) {
  return json::RecordBuilder()
      .Add("id", d.id)
      .Add("grantId", d.grant_id)
      .Add("name", d.name)
      .Add("expires", d.expires)
      .Add("records", json::Array(d.records.begin(), d.records.end()))
      .Add("status", d.status)
      .Build();
}

json::Value ToJson(const Receipt& r) {
  return json::RecordBuilder()
      .Add("digest", r.digest)
      .Add("complete", r.complete)
      .AddIf(!r.result.is_null(), "result", r.result)
      .Build();
}

json::Value ToJson(const Audit& a) {
  return json::RecordBuilder()
      .Add("time", a.time)
      .Add("grant", a.grant)
      .Add("tool", a.tool)
      .Add("status", a.status)
      .Add("count", a.count)
      .Build();
}

json::Value ToJson(const State& s) {
  json::Object receipts;
  // receipts is always written as an object, {} when empty, unlike the two lists beside it.
  for (const auto& [key, receipt] : s.receipts) receipts.emplace_hint(receipts.end(), key, ToJson(receipt));
  return json::RecordBuilder()
      .Add("grants", ListOrNull(s.grants))
      .Add("receipts", std::move(receipts))
      .Add("audit", ListOrNull(s.audit))
      .Build();
}

json::Value ToJson(const View& v) {
  return json::RecordBuilder()
      .Add("grants", List(v.grants))
      .Add("pending", List(v.pending))
      .Add("deletions", List(v.deletions))
      .Add("audit", ListOrNull(v.audit))
      .Build();
}

Result<State> StateFromJSON(const json::Value& v) {
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  State s;
  // Grants and audit are decoded before receipts, so an error among them is the one reported.
  ASSIGN_OR_RETURN(s.grants, ListFromJSON<Grant>(f.Raw("grants"), "grants", &GrantFromJSON));
  ASSIGN_OR_RETURN(s.audit, ListFromJSON<Audit>(f.Raw("audit"), "audit", &AuditFromJSON));
  // Read in place: the receipts are most of the state, and a copy of the
  // decoded map first would double the cost of every load.
  const json::Value* receipts = f.Raw("receipts");
  // With no receipts, the lists already decoded are kept.
  if (receipts == nullptr || receipts->is_null()) return s;
  if (!receipts->is_object()) {
    return Fail("json: cannot unmarshal " + std::string(json::TypeName(*receipts)) +
                " into field receipts of type map");
  }
  for (const auto& [key, value] : receipts->as_object()) {
    ASSIGN_OR_RETURN(Receipt r, ReceiptFromJSON(value));
    // Both maps are in key order, so each key goes at the end.
    s.receipts.emplace_hint(s.receipts.end(), key, std::move(r));
  }
  return s;
}

}  // namespace qb::agent
