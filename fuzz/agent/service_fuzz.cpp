// Drives the authorization service with a random sequence of agent calls,
// user decisions, clock steps, binding changes and backend failures, and
// checks after every step what must always hold: nothing runs without an
// active grant of the current binding, writes need write consent and run at
// most once per request id, the receipt is saved before a write runs,
// deletions run only for unchanged records the user confirmed in time, no
// limit is exceeded and no credential is stored.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/digest.h"
#include "agent/limits.h"
#include "agent/service.h"
#include "agent/testing/memory_backend.h"
#include "agent/tools.h"

namespace qb::agent {
namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Reads fuzz bytes in order. Once they run out, Byte returns 0, so Pick returns 0 and Bool returns
// false.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return empty() ? 0 : data_[pos_++]; }
  size_t Pick(size_t n) { return Byte() % n; }
  bool Bool() { return (Byte() & 1) != 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

constexpr int64_t kStart = 1'700'000'000'000;
const char* const kClips[] = {"c0", "c1", "c2"};

// Makes one of four distinct 64-character credentials, for n from 0 to 3.
std::string Credential(size_t n) { return std::string(63, 'a') + "0123"[n]; }

bool IsWrite(std::string_view tool) {
  const Tool* found = FindAgentTool(tool);
  return found != nullptr && found->access == ToolAccess::kWrite;
}

// Drives the service against a memory backend while keeping its own record of bindings, edits,
// filed deletions and executed writes to check the service against.
class Harness {
 public:
  Harness() {
    // The OnExecute hook runs when the backend executes a tool, so the checks in AfterExecution
    // see the backend exactly at that moment.
    for (const char* id : kClips) backend_.PutClip(id, id);
    backend_.OnExecute([this](std::string_view tool) { AfterExecution(tool); });
  }

  void Step(Input& in) {
    switch (in.Pick(9)) {
      case 0: CallTool(in); break;
      case 1: Approve(in); break;
      case 2: Revoke(in); break;
      case 3: Decide(in); break;
      case 4: {
        // The steps land just before and exactly on the pending and grant lifetimes, which tests
        // both sides of each expiry.
        const int64_t steps[] = {1, 1000, kMinuteMillis, kPendingLifetimeMillis - 1, kPendingLifetimeMillis,
                                 kGrantLifetimeMillis};
        now_ += steps[in.Pick(std::size(steps))];
        break;
      }
      case 5:
        // A binding never comes back once changed (every sign-in makes a new
        // one), but the backend may fail to tell it for a while.
        if (in.Bool()) {
          binding_ = "binding-" + std::to_string(++bindings_);
          identity_fails_ = false;
          backend_.SetIdentity(binding_);
        } else {
          // Switches between the backend failing to report identity and reporting the unchanged
          // current binding.
          identity_fails_ = !identity_fails_;
          backend_.SetIdentity(identity_fails_ ? std::nullopt : std::optional<std::string>(binding_));
        }
        break;
      case 6: {
        const std::optional<int> modes[] = {std::nullopt, 0, 1};
        backend_.FailSavesAfter(modes[in.Pick(3)]);
        break;
      }
      case 7: {
        const char* tools[] = {"create_clip", "get_clip", "delete_clip"};
        backend_.FailTool(tools[in.Pick(3)], in.Bool() ? "tool failed" : "");
        break;
      }
      case 8: {
        // A deleted record never comes back under its id, as in the library.
        const char* id = kClips[in.Pick(std::size(kClips))];
        // Edits are counted only when the backend reports the edit happened, so a filed deletion
        // can tell whether its records changed since.
        if (backend_.EditClip(id)) ++edits_[id];
        break;
      }
    }
    // Runs after every kind of step, not only after tool calls.
    CheckLimits();
  }

 private:
  // The grant the service must find for a credential: the newest of its
  // grants of the current binding decides.
  std::optional<Grant> AuthorizingGrant(const State& st, const std::string& credential) const {
    // While identity fails, no binding is known, so no grant can authorize.
    if (identity_fails_) return std::nullopt;
    const std::string hash = CredentialDigest(credential);
    for (size_t i = st.grants.size(); i-- > 0;) {
      const Grant& g = st.grants[i];
      if (g.hash != hash || g.binding != binding_) continue;
      const bool expired = now_ >= g.expires;
      if (g.revoked && !expired) return std::nullopt;
      if (!g.revoked && !expired) return g;
    }
    return std::nullopt;
  }

  json::Value Args(Input& in) {
    json::Object args;
    // Covers an absent id (null), an empty one, over-long text of 129 characters and a number.
    const json::Value request_ids[] = {nullptr, "", "r1", "r2", "r3", std::string(129, 'x'), 7};
    if (const json::Value& r = request_ids[in.Pick(std::size(request_ids))]; !r.is_null()) {
      args["requestId"] = r;
    }
    args["text"] = in.Bool() ? "a" : "b";
    json::Array eleven(11, "c0");
    const json::Value id_lists[] = {nullptr, json::Array{}, json::Array{"c0"}, json::Array{"c0", "c1"},
                                    json::Array{"c1", "c1"}, json::Array{1}, eleven, json::Array{"gone"}};
    if (const json::Value& ids = id_lists[in.Pick(std::size(id_lists))]; !ids.is_null()) args["ids"] = ids;
    // Sometimes targets a filed deletion id instead of a record id, so deletion_status and
    // decisions see real ids.
    if (!deletions_.empty() && in.Bool()) {
      args["id"] = deletions_[in.Pick(deletions_.size())];
    } else {
      args["id"] = kClips[in.Pick(std::size(kClips))];
    }
    args["value"] = in.Bool();
    return args;
  }

  void CallTool(Input& in) {
    // One call in six uses a credential that never matches any of the four issued ones.
    const std::string credential = in.Pick(6) == 0 ? std::string(64, 'Z') : Credential(in.Pick(4));
    const std::string tools[] = {"connect", "search_clips", "get_clip", "deletion_status", "create_clip",
                                 "set_favourite", "request_delete", "delete_clip", "bogus"};
    const std::string tool = tools[in.Pick(std::size(tools))];
    const json::Value args = Args(in);

    // The expected grant comes from the saved state before the call, since the call itself may
    // change it.
    const State before = backend_.SavedState();
    ForgetRequestsOfInactiveGrants(before);
    const std::optional<Grant> grant = AuthorizingGrant(before, credential);
    const size_t calls = backend_.calls().size();
    const std::string* request_id = args.Find("requestId") != nullptr && args.Find("requestId")->is_string()
                                        ? &args.Find("requestId")->as_string()
                                        : nullptr;
    // A receipt is expected only when there is an authorizing grant and a string request id; its
    // key is "grant id:request id".
    expected_receipt_ = grant && request_id ? grant->id + ":" + *request_id : "";
    in_call_ = true;
    auto result = service_.Call(ctx_, credential, in.Bool() ? "agent" : "", tool, args);
    in_call_ = false;

    // The backend gained a call, so a tool really ran and must have been authorized.
    if (backend_.calls().size() > calls) {
      Check(grant.has_value(), "a tool ran without an active grant of the current binding");
      Check(!IsWrite(tool) || grant->write, "a write ran without write consent");
    }
    if (result && tool == ToolOf(ToolId::kRequestDelete).name && result->Find("id") != nullptr) {
      const std::string id = result->Find("id")->as_string();
      // A repeated answer with a known id is not filed again, so the edit counts kept are those
      // from the first filing.
      if (!filed_.contains(id)) {
        deletions_.push_back(id);
        Filed& f = filed_[id];
        f.expires = now_ + kDeletionLifetimeMillis;
        f.binding = binding_;
        for (const json::Value& clip : args.Find("ids")->as_array()) {
          f.edits[clip.as_string()] = edits_[clip.as_string()];
        }
      }
    }
  }

  // A receipt lives only as long as its grant stays active; a renewed grant
  // starts afresh.
  void ForgetRequestsOfInactiveGrants(const State& st) {
    // Receipts are kept while identity fails, because grant activity cannot be judged without the
    // binding.
    if (identity_fails_) return;
    std::erase_if(executed_writes_, [&](const auto& entry) {
      const std::string grant_id = entry.first.substr(0, entry.first.find(':'));
      for (const Grant& g : st.grants) {
        if (g.id == grant_id && !g.revoked && g.binding == binding_ && now_ < g.expires) return false;
      }
      return true;
    });
  }

  // Checks every deletion against the filed request under decision and every other write against
  // its saved receipt, at the moment it runs.
  void AfterExecution(std::string_view tool) {
    if (tool == ToolOf(ToolId::kDeleteClip).name) {
      // Only DecideDelete sets deciding_, so a deletion seen at any other time was not confirmed.
      Check(deciding_ != nullptr, "a record was deleted without the user's confirmation");
      const testing::ExecutedCall& call = backend_.calls().back();
      const std::string clip = call.args.Find("id")->as_string();
      Check(deciding_->edits.contains(clip), "a record outside the request was deleted");
      Check(deciding_->edits.at(clip) == edits_[clip], "a changed record was deleted");
      Check(now_ < deciding_->expires, "a deletion ran after its confirmation expired");
      Check(!identity_fails_ && deciding_->binding == binding_, "a deletion ran under another binding");
      return;
    }
    // Writes are checked only during CallTool; deletions run from a decision and are handled
    // above.
    if (!in_call_ || !IsWrite(tool)) return;
    Check(!expected_receipt_.empty(), "a write ran without a request id");
    const State saved = backend_.SavedState();
    auto it = saved.receipts.find(expected_receipt_);
    // The receipt must already be saved and not yet marked complete when the write runs.
    Check(it != saved.receipts.end() && !it->second.complete, "a write ran before its receipt was saved");
    Check(++executed_writes_[expected_receipt_] == 1, "a write ran twice under one request id");
  }

  void Approve(Input& in) {
    auto view = service_.View();
    std::string id = "none";
    // Approving the unknown id "none" also exercises the refusal path.
    if (view && !view->pending.empty()) id = view->pending[in.Pick(view->pending.size())].id;
    (void)service_.Approve(ctx_, id, in.Bool());
  }

  void Revoke(Input& in) {
    auto view = service_.View();
    std::string id = "none";
    if (view && !view->grants.empty() && in.Bool()) id = view->grants[in.Pick(view->grants.size())].id;
    // When both picks happen, the pending id replaces the grant id.
    if (view && !view->pending.empty() && in.Bool()) id = view->pending[in.Pick(view->pending.size())].id;
    (void)service_.Revoke(id);
  }

  void Decide(Input& in) {
    const std::string id = deletions_.empty() ? "none" : deletions_[in.Pick(deletions_.size())];
    auto it = filed_.find(id);
    // Points deciding_ at the filed record for the duration of the call, so AfterExecution can
    // check the deletion against it.
    deciding_ = it == filed_.end() ? nullptr : &it->second;
    (void)service_.DecideDelete(ctx_, id, in.Bool());
    deciding_ = nullptr;
  }

  void CheckLimits() {
    if (auto view = service_.View()) {
      Check(view->pending.size() <= kMaxPending, "more than 32 pending connections");
      Check(view->deletions.size() <= kMaxDeletions, "more than 64 deletion requests");
      size_t active = 0;
      // Only grants that are neither revoked nor expired count toward the active limit.
      for (const Grant& g : view->grants) active += !g.revoked && now_ < g.expires;
      Check(active <= kMaxActiveGrants, "more than 64 active connections");
    }
    const State st = backend_.SavedState();
    Check(st.audit.size() <= kMaxAudit, "more than 128 audit entries");
    Check(st.receipts.size() <= kMaxReceipts, "more than 16,384 receipts");
    for (size_t i = 0; i < 4; ++i) {
      // The saved JSON text must contain none of the four issued credentials in plain form.
      Check(backend_.saved_json().find(Credential(i)) == std::string::npos, "a credential was stored");
    }
  }

  struct Filed {
    int64_t expires = 0;
    std::string binding;
    std::map<std::string, int> edits;  // clip id -> edits seen when filed
  };

  int64_t now_ = kStart;
  testing::MemoryBackend backend_;
  // The service reads time through this function, so clock steps change now_ rather than waiting.
  Service service_ = Service::New(backend_, [this] { return now_; });
  Context ctx_ = Context::Background();

  std::string binding_ = "binding-1";
  int bindings_ = 1;
  bool identity_fails_ = false;
  std::map<std::string, int> edits_;
  std::vector<std::string> deletions_;
  std::map<std::string, Filed> filed_;
  // Points into filed_. Nodes of a std::map stay in place when other keys are added, and nothing
  // is added during a decision.
  const Filed* deciding_ = nullptr;
  bool in_call_ = false;
  std::string expected_receipt_;
  std::map<std::string, int> executed_writes_;  // "<grant id>:<request id>" -> runs
};

}  // namespace
}  // namespace qb::agent

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qb::agent::Input in(data, size);
  qb::agent::Harness harness;
  // Stops when the input runs out or after 400 steps, whichever comes first.
  for (int steps = 0; !in.empty() && steps < 400; ++steps) harness.Step(in);
  return 0;
}
