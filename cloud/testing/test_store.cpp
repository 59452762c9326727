/*
 * Keeps one PostgreSQL cluster per test program and one database per data directory for the
 * PostgreSQL run. SharedCluster starts the cluster on first use, and a gtest global environment
 * resets it when the program's tests end. DatabaseFor creates each directory's database on its
 * first request and remembers it, so a later call for that directory returns the same database.
 * StoreArguments and OpenTestStores use that database only when TestingOnPostgres is true, and
 * leave the store unset otherwise.
 */
#include "cloud/testing/test_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace qb::cloud::testing {
namespace {

// A function-local static is built on first call, so it exists whenever SharedCluster or TearDown
// reach it, whatever the order of static initialisation.
std::unique_ptr<PgCluster>& Cluster() {
  static std::unique_ptr<PgCluster> cluster;
  return cluster;
}

// Skips the whole PostgreSQL run when the server is not installed, and
// stops the cluster when the program's tests are done.
class PostgresEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Skipping inside a global environment's SetUp skips every test of the program.
    if (TestingOnPostgres() && PostgresBinDir().empty()) GTEST_SKIP() << "PostgreSQL server not installed";
  }
  void TearDown() override { Cluster().reset(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

std::string DatabaseFor(const std::string& data_dir) {
  static std::map<std::string, std::string> databases;
  auto it = databases.find(data_dir);
  if (it != databases.end()) return it->second;
  PgCluster* cluster = SharedCluster();
  // A failed start is not remembered: the next call tries to start the cluster again, and
  // SharedCluster has already failed the test.
  if (cluster == nullptr) return "";
  return databases[data_dir] = cluster->CreateDatabase();
}

}  // namespace

bool TestingOnPostgres() {
  const char* store = std::getenv("QB_CLOUD_TEST_STORE");
  // Only the exact, case-sensitive value "postgresql" selects PostgreSQL; an unset or different
  // value means SQLite.
  return store != nullptr && std::string(store) == "postgresql";
}

PgCluster* SharedCluster() {
  if (Cluster() == nullptr) {
    std::string error;
    Cluster() = PgCluster::Start(&error);
    if (Cluster() == nullptr) ADD_FAILURE() << "PostgreSQL cluster: " << error;
  }
  return Cluster().get();
}

std::vector<std::string> StoreArguments(const std::string& data_dir) {
  if (!TestingOnPostgres()) return {};
  return {"--store", DatabaseFor(data_dir)};
}

Result<Stores> OpenTestStores(const std::string& data_dir) {
  StoreSettings settings;
  settings.data_dir = data_dir;
  if (TestingOnPostgres()) settings.store = DatabaseFor(data_dir);
  return OpenStores(settings);
}

}  // namespace qb::cloud::testing
