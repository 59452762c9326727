/*
 * Tests Service::Call through ServiceFixture and its fake backend. The cases cover tool lookup
 * before authorization, one identity read per call, and idempotent writes keyed by grant id and
 * requestId. They also cover the order of the receipt save and the write, save failures on either
 * side of the write, cancellation, audit trimming and receipt capacity. SetUp connects credential
 * 1 with write consent, so each test starts from a live write grant.
 */
#include <gtest/gtest.h>

#include <utility>

#include "agent/limits.h"
#include "agent/testing/service_fixture.h"
#include "base/json/writer.h"

namespace qb::agent {
namespace {

using testing::ErrorOf;

// A connected agent with write consent.
class CallTest : public testing::ServiceFixture {
 protected:
  // The grant id is kept because receipt keys are that id, a colon and the request id.
  void SetUp() override { grant_id_ = Connect(credential_, /*write=*/true); }

  Result<json::Value> Write(const json::Value& args) { return CallAs(credential_, "create_clip", args); }

  const std::string credential_ = Credential(1);
  std::string grant_id_;
};

TEST_F(CallTest, UnknownToolIsRefusedBeforeAuthorization) {
  // An empty name, a name that is not an agent tool, and "Connect" (which differs from "connect"
  // only in case) are all refused. Credential 2 has no grant, so reaching authorize would have
  // left a pending entry; the empty pending map proves the lookup came first.
  for (const char* tool : {"delete_clip", "", "Connect"}) {
    EXPECT_EQ(ErrorOf(CallAs(Credential(2), tool)), "unknown_tool") << tool;
  }
  EXPECT_TRUE(service_.View()->pending.empty());
  EXPECT_TRUE(backend_.calls().empty());
}

// The binding is a read of the vault and a digest: a call, read or write,
// asks for it once.
TEST_F(CallTest, EveryCallReadsTheIdentityBindingOnce) {
  // The cases are a read, the built-in connect tool answered without the backend, and a write.
  for (const auto& [tool, args] : {std::pair<const char*, json::Value>{"search_clips", json::Object{}},
                                   {"connect", json::Object{}},
                                   {"create_clip", WriteArgs("req-1")}}) {
    const int before = backend_.identity_reads();
    ASSERT_TRUE(CallAs(credential_, tool, args).has_value()) << tool;
    EXPECT_EQ(backend_.identity_reads() - before, 1) << tool;
  }
}

TEST_F(CallTest, RepeatedWriteReturnsTheFirstResultWithoutRunningAgain) {
  // The first write leaves a completed receipt. The second call is answered from it: same result,
  // one execution, no further save and one audit entry. The receipt digest covers both the tool
  // name and the args. Changing the text, or sending the same args to another tool, therefore
  // gives a different digest under the same key and a conflict.
  auto first = Write(WriteArgs("req-1"));
  ASSERT_TRUE(first.has_value()) << first.error().text();
  const int saves = backend_.saves();
  now_ += 1000;
  auto again = Write(WriteArgs("req-1"));
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(backend_.Executions("create_clip"), 1u);
  EXPECT_EQ(backend_.saves(), saves);
  EXPECT_EQ(backend_.SavedState().audit.size(), 1u);

  EXPECT_EQ(ErrorOf(Write(WriteArgs("req-1", "other text"))), "requestId_conflict");
  EXPECT_EQ(ErrorOf(CallAs(credential_, "set_favourite", WriteArgs("req-1"))), "requestId_conflict");
  EXPECT_EQ(backend_.calls().size(), 1u);
}

// A write that fails leaves its receipt incomplete, so retrying req-1 reports an unknown outcome
// and never runs. A new request id is accepted; the two executions are the failed req-1 and req-2.
TEST_F(CallTest, FailedWriteCannotBeRetriedUnderItsRequestId) {
  backend_.FailTool("create_clip", "vault is locked");
  EXPECT_EQ(ErrorOf(Write(WriteArgs("req-1"))), "vault is locked");
  backend_.FailTool("create_clip", "");
  EXPECT_EQ(ErrorOf(Write(WriteArgs("req-1"))),
            "previous_write_outcome_unknown_do_not_retry_with_new_id");
  EXPECT_TRUE(Write(WriteArgs("req-2")).has_value());
  EXPECT_EQ(backend_.Executions("create_clip"), 2u);
}

TEST_F(CallTest, RequestIdMustBeOneTo128Bytes) {
  // The refused cases are: no requestId, a non-text requestId, an empty id, an id of 129 bytes,
  // and args that are not an object.
  const json::Value bad[] = {
      json::Object{{"text", "x"}},
      json::Object{{"requestId", 5}},
      WriteArgs(""),
      WriteArgs(std::string(129, 'r')),
      json::Value("not an object"),
  };
  for (const json::Value& args : bad) {
    EXPECT_EQ(ErrorOf(Write(args)), "requestId_required") << json::Marshal(args).value();
  }
  EXPECT_TRUE(backend_.calls().empty());
  EXPECT_TRUE(Write(WriteArgs(std::string(128, 'r'))).has_value());
  // A colon inside the request id is accepted even though the receipt key joins the grant id and
  // request id with a colon.
  EXPECT_TRUE(Write(WriteArgs("with:colon")).has_value());
}

TEST_F(CallTest, ReceiptIsSavedBeforeTheWriteRuns) {
  bool receipt_on_disk = false;
  // The hook runs at execution time and reads what has been saved so far. It checks that the
  // incomplete receipt is already on disk at that point.
  backend_.OnExecute([&](std::string_view) {
    const auto receipts = backend_.SavedState().receipts;
    auto it = receipts.find(grant_id_ + ":req-1");
    receipt_on_disk = it != receipts.end() && !it->second.complete;
  });
  ASSERT_TRUE(Write(WriteArgs("req-1")).has_value());
  EXPECT_TRUE(receipt_on_disk);
  EXPECT_TRUE(backend_.SavedState().receipts.at(grant_id_ + ":req-1").complete);
}

TEST_F(CallTest, SaveFailureBeforeTheWriteExecutesNothing) {
  // With 0 the very first save fails, which is the receipt save before execution. Its error passes
  // through unchanged and nothing runs. Because no receipt was stored, req-1 can then be sent
  // again and succeeds.
  backend_.FailSavesAfter(0);
  EXPECT_EQ(ErrorOf(Write(WriteArgs("req-1"))), "agent_checkpoint_failed");
  EXPECT_TRUE(backend_.calls().empty());
  backend_.FailSavesAfter(std::nullopt);
  EXPECT_TRUE(Write(WriteArgs("req-1")).has_value());
}

TEST_F(CallTest, SaveFailureAfterTheWriteReportsAnUnknownOutcome) {
  // With 1 the receipt save succeeds and the final save fails. The write has run, but its receipt
  // on disk stays incomplete, so a retry reports an unknown outcome. A read whose final save fails
  // gets the same checkpoint code.
  backend_.FailSavesAfter(1);
  EXPECT_EQ(ErrorOf(Write(WriteArgs("req-1"))), "checkpoint_failed_outcome_unknown");
  EXPECT_EQ(backend_.Executions("create_clip"), 1u);
  backend_.FailSavesAfter(std::nullopt);
  EXPECT_EQ(ErrorOf(Write(WriteArgs("req-1"))),
            "previous_write_outcome_unknown_do_not_retry_with_new_id");
  EXPECT_EQ(backend_.Executions("create_clip"), 1u);

  backend_.FailSavesAfter(0);
  EXPECT_EQ(ErrorOf(CallAs(credential_, "search_clips")), "checkpoint_failed_outcome_unknown");
}

TEST_F(CallTest, EndedContextRunsNothing) {
  Context cancelled = ctx_.WithCancel();
  cancelled.Cancel();
  // Authorization runs before the Done check; the empty call list shows that no tool reached the
  // backend.
  EXPECT_EQ(ErrorOf(service_.Call(cancelled, credential_, "a", "search_clips", json::Object{})),
            "request_cancelled");
  EXPECT_TRUE(backend_.calls().empty());
}

TEST_F(CallTest, AuditCountsRecordsAndKeepsTheNewest128) {
  // Each audit entry counts the records returned: the search finds both clips, the get finds one,
  // and the failed get records an error with count 0.
  backend_.PutClip("c1", "one");
  backend_.PutClip("c2", "two");
  ASSERT_TRUE(CallAs(credential_, "search_clips").has_value());
  ASSERT_TRUE(CallAs(credential_, "get_clip", json::Object{{"id", "c1"}}).has_value());
  ASSERT_FALSE(CallAs(credential_, "get_clip", json::Object{{"id", "gone"}}).has_value());
  auto audit = backend_.SavedState().audit;
  ASSERT_EQ(audit.size(), 3u);
  EXPECT_EQ(audit[0].tool, "search_clips");
  EXPECT_EQ(audit[0].count, 2);
  EXPECT_EQ(audit[1].count, 1);
  EXPECT_EQ(audit[2].status, "error");
  EXPECT_EQ(audit[2].count, 0);
  EXPECT_EQ(audit[2].grant, grant_id_);

  // 130 connects push the log past kMaxAudit. Each call is one clock step later, so the kept
  // entries run from now_-kMaxAudit+1 up to now_.
  for (int i = 0; i < 130; ++i) {
    now_ += 1;
    ASSERT_TRUE(CallAs(credential_, "connect").has_value());
  }
  audit = backend_.SavedState().audit;
  ASSERT_EQ(audit.size(), kMaxAudit);
  EXPECT_EQ(audit.back().time, now_);
  EXPECT_EQ(audit.front().time, now_ - static_cast<int64_t>(kMaxAudit) + 1);
}

TEST_F(CallTest, ReceiptCapacityPerGrantAndInAll) {
  std::vector<std::string> others;
  for (int i = 2; i <= 5; ++i) others.push_back(Connect(Credential(i), true));
  // The lambda writes receipts straight into the saved state, so capacity is reached without
  // running any tool.
  const auto fill = [this](const std::vector<std::string>& grant_ids, size_t each) {
    State st = backend_.SavedState();
    for (const std::string& id : grant_ids) {
      for (size_t i = 0; i < each; ++i) {
        st.receipts[id + ":" + std::to_string(i)] = Receipt{.digest = "d", .complete = true, .result = nullptr};
      }
    }
    backend_.Store(st);
  };
  constexpr char kFull[] =
      "idempotency_capacity_reached: revoke an old connection in Vantrel and reconnect with --reset";

  // One receipt below the per-grant cap, "last" fills the grant, and the next new id is refused.
  fill({grant_id_}, kMaxReceiptsPerGrant - 1);
  EXPECT_TRUE(Write(WriteArgs("last")).has_value());
  EXPECT_EQ(ErrorOf(Write(WriteArgs("one-too-many"))), kFull);

  // Three more full grants make 16,384 in all: a fifth grant finds no room,
  // while a known request id is still answered from its receipt.
  fill({others[0], others[1], others[2]}, kMaxReceiptsPerGrant);
  // Credential(5) owns others[3], which holds no receipts, so only the total cap refuses it.
  EXPECT_EQ(ErrorOf(CallAs(Credential(5), "create_clip", WriteArgs("x"))), kFull);
  EXPECT_TRUE(Write(WriteArgs("last")).has_value());
  EXPECT_EQ(backend_.Executions("create_clip"), 1u);
}

}  // namespace
}  // namespace qb::agent
