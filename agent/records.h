#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"

// The records of the authorization service and their JSON. Times are Unix
// milliseconds. Members are written in the order they are declared.
namespace qb::agent {

// An approved connection; persisted.
struct Grant {
  std::string id;       // 48 hex; the id of the pending connection it came from
  std::string name;     // the client's label as the agent sent it
  std::string hash;     // digest of the agent credential; omitted when empty
  std::string binding;  // identity binding at approval; omitted when empty
  bool write = false;   // write consent
  int64_t expires = 0;
  int64_t last_used = 0;  // time of the last executed call, 0 before the first
  bool revoked = false;
};

// A connection awaiting the user's approval; memory only. Hash and binding
// never appear in its JSON.
struct Pending {
  std::string id;
  std::string name;
  int64_t expires = 0;
  std::string hash;
  std::string binding;
};

// Status values of a deletion request.
inline constexpr char kDeletionPending[] = "pending";
inline constexpr char kDeletionDenied[] = "denied";
inline constexpr char kDeletionChanged[] = "changed";
inline constexpr char kDeletionExecuting[] = "executing";
inline constexpr char kDeletionPartialOrFailed[] = "partial_or_failed";
inline constexpr char kDeletionCompleted[] = "completed";

// A deletion request awaiting or past the user's decision; memory only.
// The binding never appears in its JSON.
struct Deletion {
  std::string id;
  std::string grant_id;
  std::string name;  // the grant's name
  int64_t expires = 0;
  std::vector<json::Value> records;  // the agent view of each record at filing time
  std::string status;
  std::string binding;
};

// The idempotency record of one write; persisted under
// "<grant id>:<request id>".
struct Receipt {
  std::string digest;  // digest of {"tool", "args"} of the write
  bool complete = false;
  json::Value result;  // omitted when null
};

inline constexpr char kAuditOk[] = "ok";
inline constexpr char kAuditError[] = "error";

// One entry of the audit log; persisted.
struct Audit {
  int64_t time = 0;
  std::string grant;
  std::string tool;
  std::string status;  // kAuditOk or kAuditError
  int64_t count = 0;
};

// Receipts by "<grant id>:<request id>", in key order.
using Receipts = std::map<std::string, Receipt, std::less<>>;

// What the backend persists for the service.
struct State {
  std::vector<Grant> grants;  // in filing order
  Receipts receipts;
  std::vector<Audit> audit;  // oldest first
};

// What the host shows of the service.
struct View {
  std::vector<Grant> grants;
  std::vector<Pending> pending;
  std::vector<Deletion> deletions;
  std::vector<Audit> audit;  // written as null while empty
};

[[nodiscard]] json::Value ToJson(const Grant& g);
[[nodiscard]] json::Value ToJson(const Pending& p);
[[nodiscard]] json::Value ToJson(const Deletion& d);
[[nodiscard]] json::Value ToJson(const Receipt& r);
[[nodiscard]] json::Value ToJson(const Audit& a);
[[nodiscard]] json::Value ToJson(const State& s);
[[nodiscard]] json::Value ToJson(const View& v);

// Reads a persisted state; null reads as the empty state. A member of the
// wrong type is an error; unknown members are ignored.
[[nodiscard]] Result<State> StateFromJSON(const json::Value& v);

}  // namespace qb::agent
