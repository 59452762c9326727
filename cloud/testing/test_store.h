#pragma once

#include <string>
#include <vector>

#include "cloud/store_choice.h"
#include "cloud/testing/pg_cluster.h"

namespace qb::cloud::testing {

// The cloud tests run once per store: as they are on SQLite, and again with
// QB_CLOUD_TEST_STORE=postgresql on a private PostgreSQL cluster that the
// test program starts on first use and stops at its end (every test of the
// service holds on both; ctest registers both runs). Without the server
// programs the PostgreSQL run skips every test.
bool TestingOnPostgres();

// The cluster of this test program (PostgreSQL run only; started on first
// use, fails the test when it cannot start).
PgCluster* SharedCluster();

// The service's store options for a data directory: none on SQLite; on
// PostgreSQL "--store URI" of a database made for that directory on its
// first use, so a service started again on the directory finds its data.
std::vector<std::string> StoreArguments(const std::string& data_dir);

// The stores of a data directory, opened in this process, by the same rule.
[[nodiscard]] Result<Stores> OpenTestStores(const std::string& data_dir);

}  // namespace qb::cloud::testing
