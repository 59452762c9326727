// The operators' listener: health and metrics, never on the public one.
#include <gtest/gtest.h>

#include "cloud/testing/cloud_process.h"
#include "cloud/testing/test_client.h"
#include "cloud/testing/test_store.h"

namespace qb::cloud {
namespace {

using testing::Answer;
using testing::CloudProcess;
using testing::Send;
using testing::TempDir;

TEST(AdminTest, HealthAndMetricsOnTheAdminListenerOnly) {
  TempDir dir;
  // Port 0 lets the system pick a free admin port; Url reports it.
  auto service = CloudProcess::Start(dir.Join("data"), {"--admin-listen", "127.0.0.1:0"});
  ASSERT_NE(service, nullptr);
  ASSERT_FALSE(service->admin_url().empty());
  ASSERT_NE(service->admin_url(), service->url());
  // Creating an account produces the auth/start, devices/enroll and vault requests that the counts
  // below expect exactly once each.
  testing::TestAccount::Create(service->url(), "watched@example.org");

  const Answer health = Send(service->admin_url(), "GET", "/healthz", "");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  const Answer metrics = Send(service->admin_url(), "GET", "/metrics", "");
  ASSERT_EQ(metrics.status, 200);
  // Each line is searched for as a substring of the metrics text; on failure, the whole text is
  // printed.
  for (const char* expected : {
           "quenbrook_requests_total{endpoint=\"POST /auth/start\",status=\"200\"} 1\n",
           "quenbrook_requests_total{endpoint=\"POST /devices/enroll\",status=\"200\"} 1\n",
           "quenbrook_request_seconds_bucket{endpoint=\"POST /vault\",le=\"+Inf\"} 1\n",
           "# TYPE quenbrook_commit_group_transactions histogram\n",
           "quenbrook_store_errors_total 0\n",
           "# TYPE quenbrook_open_connections gauge\n",
       }) {
    EXPECT_NE(metrics.body.find(expected), std::string::npos) << expected << "\n" << metrics.body;
  }
  // The pool gauge is only expected when the store runs on PostgreSQL.
  if (testing::TestingOnPostgres()) {
    EXPECT_NE(metrics.body.find("quenbrook_db_pool_in_use"), std::string::npos);
  }

  struct Case {
    const char* name;
    bool admin;
    const char* method;
    const char* target;
    long status;
  };
  // The public listener answers 404 for both admin paths. The admin listener answers 405 to a
  // non-GET method and 404 to any other path.
  for (const Case& c : {Case{"metrics not public", false, "GET", "/metrics", 404},
                        Case{"health not public", false, "GET", "/healthz", 404},
                        Case{"admin takes only GET", true, "POST", "/metrics", 405},
                        Case{"admin knows two paths", true, "GET", "/operations", 404}}) {
    EXPECT_EQ(Send(c.admin ? service->admin_url() : service->url(), c.method, c.target, "").status, c.status)
        << c.name;
  }
}

TEST(AdminTest, HealthFollowsTheDatabase) {
  if (!testing::TestingOnPostgres()) GTEST_SKIP() << "a PostgreSQL server that stops";
  TempDir dir;
  auto service = CloudProcess::Start(dir.Join("data"), {"--admin-listen", "127.0.0.1:0"});
  ASSERT_NE(service, nullptr);
  // Stopping the shared cluster should turn health to 503; a restart should bring it back to 200.
  ASSERT_TRUE(testing::SharedCluster()->Stop());
  EXPECT_EQ(Send(service->admin_url(), "GET", "/healthz", "").status, 503);
  ASSERT_TRUE(testing::SharedCluster()->Restart());
  EXPECT_EQ(Send(service->admin_url(), "GET", "/healthz", "").status, 200);
}

}  // namespace
}  // namespace qb::cloud
