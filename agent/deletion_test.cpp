/*
 * Tests the deletion flow through the service fixture. Each case files requests as a grant with
 * write consent and answers them with DecideDelete. It then checks the clips left in the backend,
 * its count of delete_clip runs, the reported status and the latest audit entries. The fixture's
 * clock `now_` is moved by hand across deadlines, and the backend can switch identity, fail a tool
 * or run a hook on each execution.
 */
#include <gtest/gtest.h>

#include "agent/limits.h"
#include "agent/testing/service_fixture.h"
#include "base/json/writer.h"

namespace qb::agent {
namespace {

using testing::ErrorOf;

// A connected agent with write consent and a library of three clips.
class DeletionTest : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    // Write consent is needed, since QualifiesForDeletion refuses any grant without it.
    grant_id_ = Connect(credential_, /*write=*/true);
    for (const char* id : {"c1", "c2", "c3"}) backend_.PutClip(id, std::string("text of ") + id);
  }

  static json::Value DeleteArgs(json::Array ids, std::string request_id = "del-1") {
    return json::Object{{"requestId", std::move(request_id)}, {"ids", std::move(ids)}};
  }

  // Files a deletion request for the ids; returns its id.
  std::string RequestDelete(json::Array ids, std::string request_id = "del-1") {
    auto filed = CallAs(credential_, "request_delete", DeleteArgs(std::move(ids), std::move(request_id)));
    // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
    // void; on failure the empty id makes the caller's later checks fail.
    EXPECT_TRUE(filed.has_value()) << ErrorOf(filed);
    if (!filed) return {};
    EXPECT_EQ(filed->Find("status")->as_string(), "pending_user_confirmation");
    return filed->Find("id")->as_string();
  }

  std::string StatusOf(const std::string& id) {
    auto status = CallAs(credential_, "deletion_status", json::Object{{"id", id}});
    // An error is turned into "error: " plus its text, so tests compare one string either way.
    return status ? status->Find("status")->as_string() : "error: " + status.error().text();
  }

  const std::string credential_ = Credential(1);
  std::string grant_id_;
};

TEST_F(DeletionTest, MalformedRequestsFileNothing) {
  struct Case {
    const char* why;
    json::Value ids;
    const char* error;
  };
  json::Array eleven;
  // Eleven copies of one id fail on the count, which requestDelete checks before looking for
  // repeats.
  for (int i = 0; i < 11; ++i) eleven.push_back("c1");
  const Case cases[] = {
      {"no list", json::Value(), "provide_1_to_10_record_ids"},
      {"not a list", json::Value("c1"), "provide_1_to_10_record_ids"},
      {"empty list", json::Array{}, "provide_1_to_10_record_ids"},
      {"eleven ids", eleven, "provide_1_to_10_record_ids"},
      {"number inside", json::Array{"c1", 5}, "invalid_record_id"},
      {"empty id", json::Array{""}, "invalid_record_id"},
      {"repeated id", json::Array{"c1", "c2", "c1"}, "invalid_record_id"},
      {"missing record", json::Array{"c1", "gone"}, "record_not_found"},
  };
  int n = 0;
  for (const Case& c : cases) {
    json::Value args = json::Object{{"requestId", "r" + std::to_string(++n)}};
    if (!c.ids.is_null()) args.Set("ids", c.ids);
    EXPECT_EQ(ErrorOf(CallAs(credential_, "request_delete", args)), c.error) << c.why;
  }
  // No case may file a request or delete anything, not even one that fails only on its second id.
  EXPECT_TRUE(service_.View()->deletions.empty());
  EXPECT_EQ(backend_.Executions("delete_clip"), 0u);
}

TEST_F(DeletionTest, ConfirmedRequestDeletesItsRecords) {
  const std::string id = RequestDelete({"c1", "c2"});
  EXPECT_TRUE(backend_.HasClip("c1"));
  auto view = service_.View();
  ASSERT_EQ(view->deletions.size(), 1u);
  EXPECT_EQ(view->deletions[0].grant_id, grant_id_);
  EXPECT_EQ(view->deletions[0].records.size(), 2u);
  EXPECT_EQ(StatusOf(id), "pending");

  ASSERT_TRUE(service_.DecideDelete(ctx_, id, true).has_value());
  EXPECT_FALSE(backend_.HasClip("c1"));
  EXPECT_FALSE(backend_.HasClip("c2"));
  EXPECT_TRUE(backend_.HasClip("c3"));
  EXPECT_EQ(StatusOf(id), "completed");
  EXPECT_TRUE(service_.View()->deletions.empty());
  const Audit last = backend_.SavedState().audit.end()[-2];  // before the status call's entry
  EXPECT_EQ(last.tool, "delete_confirmed");
  EXPECT_EQ(last.status, "ok");
  EXPECT_EQ(last.count, 2);
  // A completed request is no longer pending, so a repeated confirmation is refused as expired.
  EXPECT_EQ(ErrorOf(service_.DecideDelete(ctx_, id, true)), "deletion_confirmation_expired");
}

TEST_F(DeletionTest, RefusedRequestDeletesNothing) {
  const std::string id = RequestDelete({"c1"});
  ASSERT_TRUE(service_.DecideDelete(ctx_, id, false).has_value());
  EXPECT_EQ(StatusOf(id), "denied");
  EXPECT_EQ(ErrorOf(service_.DecideDelete(ctx_, id, true)), "deletion_confirmation_expired");
  EXPECT_EQ(backend_.Executions("delete_clip"), 0u);
}

TEST_F(DeletionTest, EditedRecordStopsTheWholeRequest) {
  const std::string id = RequestDelete({"c1", "c2"});
  backend_.EditClip("c2");
  // Only c2 changed, yet c1 is kept too, because every snapshot is compared before the first
  // delete.
  EXPECT_EQ(ErrorOf(service_.DecideDelete(ctx_, id, true)), "record_changed_request_new_confirmation");
  EXPECT_EQ(StatusOf(id), "changed");
  EXPECT_EQ(backend_.Executions("delete_clip"), 0u);
}

TEST_F(DeletionTest, ConfirmationAfterFiveMinutesIsTooLate) {
  const std::string id = RequestDelete({"c1"});
  // One millisecond before the lifetime the request is still pending; at exactly the lifetime now
  // >= expires holds, so the deadline itself is already too late.
  now_ += kDeletionLifetimeMillis - 1;
  EXPECT_EQ(StatusOf(id), "pending");
  now_ += 1;
  EXPECT_EQ(StatusOf(id), "expired");
  EXPECT_EQ(ErrorOf(service_.DecideDelete(ctx_, id, true)), "deletion_confirmation_expired");
  EXPECT_EQ(backend_.Executions("delete_clip"), 0u);
}

TEST_F(DeletionTest, ConfirmationRechecksBindingAndGrant) {
  const std::string moved = RequestDelete({"c1"}, "a");
  backend_.SetIdentity("binding-2");
  EXPECT_EQ(ErrorOf(service_.DecideDelete(ctx_, moved, true)), "identity_changed");
  // Restored so the later requests in this test are filed and decided under the original binding.
  backend_.SetIdentity("binding-1");

  // The grant runs out a minute after the request was filed.
  now_ = kStart + kGrantLifetimeMillis - kMinuteMillis;
  // Filed while the grant is still active, so the refusal after the extra minute comes from the
  // grant check at confirmation, not from filing.
  const std::string lapsed = RequestDelete({"c2"}, "b");
  now_ += kMinuteMillis;
  EXPECT_EQ(ErrorOf(service_.DecideDelete(ctx_, lapsed, true)), "connection_expired_or_revoked");

  // Renewed without write consent, it still may not delete.
  ASSERT_FALSE(CallAs(credential_, "connect").has_value());
  ASSERT_TRUE(service_.Approve(ctx_, grant_id_, false).has_value());
  EXPECT_EQ(ErrorOf(service_.DecideDelete(ctx_, lapsed, true)), "connection_expired_or_revoked");
  EXPECT_EQ(backend_.Executions("delete_clip"), 0u);
}

TEST_F(DeletionTest, RevokedGrantCannotConfirm) {
  const std::string id = RequestDelete({"c1"});
  ASSERT_TRUE(service_.Revoke(grant_id_).has_value());
  EXPECT_EQ(ErrorOf(service_.DecideDelete(ctx_, id, true)), "connection_expired_or_revoked");
  EXPECT_EQ(backend_.Executions("delete_clip"), 0u);
}

TEST_F(DeletionTest, RunStoppedPartWayIsReportedAndAudited) {
  struct Case {
    const char* why;
    std::function<void()> after_first_delete;
    const char* error;
  };
  const Case cases[] = {
      {"binding changes", [this] { backend_.SetIdentity("binding-2"); }, "identity_changed"},
      {"delete fails", [this] { backend_.FailTool("delete_clip", "vault is locked"); },
       "delete_failed_check_library"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case restores identity, tool and both clips, since the previous case removed c1 and
    // changed identity or tool state.
    backend_.SetIdentity("binding-1");
    backend_.FailTool("delete_clip", "");
    backend_.PutClip("c1", "one");
    backend_.PutClip("c2", "two");
    const std::string id = RequestDelete({"c1", "c2"}, "run-" + std::to_string(++n));
    // The count includes earlier runs, so this run's first delete is found as the current count
    // plus one.
    const size_t first_delete = backend_.Executions("delete_clip") + 1;
    backend_.OnExecute([&](std::string_view tool) {
      if (tool == "delete_clip" && backend_.Executions("delete_clip") == first_delete) {
        c.after_first_delete();
      }
    });
    // After the change, the binding case stops at checkDeletion before the second delete, and the
    // failing case stops at the second delete itself.
    EXPECT_EQ(ErrorOf(service_.DecideDelete(ctx_, id, true)), c.error) << c.why;
    backend_.OnExecute(nullptr);
    EXPECT_FALSE(backend_.HasClip("c1")) << c.why;
    EXPECT_TRUE(backend_.HasClip("c2")) << c.why;

    // Identity and tool are restored first so the status call and its audit entry are made
    // normally.
    backend_.SetIdentity("binding-1");
    backend_.FailTool("delete_clip", "");
    EXPECT_EQ(StatusOf(id), "partial_or_failed") << c.why;
    const Audit entry = backend_.SavedState().audit.end()[-2];
    EXPECT_EQ(entry.tool, "delete_confirmed") << c.why;
    EXPECT_EQ(entry.status, "error") << c.why;
    // One record was deleted before the run stopped, matching c1 gone and c2 kept.
    EXPECT_EQ(entry.count, 1) << c.why;
  }
}

TEST_F(DeletionTest, StatusIsOnlyForTheGrantThatAsked) {
  const std::string id = RequestDelete({"c1"});
  Connect(Credential(2), true);
  auto other = CallAs(Credential(2), "deletion_status", json::Object{{"id", id}});
  EXPECT_EQ(ErrorOf(other), "deletion_request_unavailable");
  EXPECT_EQ(StatusOf("unknown"), "error: deletion_request_unavailable");
}

TEST_F(DeletionTest, SixtyFourOpenRequestsUntilOneExpires) {
  // The clock steps one millisecond per request, so the deadlines differ.
  for (int i = 0; i < static_cast<int>(kMaxDeletions); ++i) {
    ASSERT_NE(RequestDelete({"c1"}, "r" + std::to_string(i)), "");
    now_ += 1;
  }
  EXPECT_EQ(ErrorOf(CallAs(credential_, "request_delete", DeleteArgs({"c1"}, "extra"))),
            "too_many_deletion_requests");
  // Once the earliest request's deadline has passed, the full table is swept and a new request is
  // accepted.
  now_ = kStart + kDeletionLifetimeMillis;
  EXPECT_NE(RequestDelete({"c1"}, "extra-2"), "");
}

}  // namespace
}  // namespace qb::agent
