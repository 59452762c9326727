#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mutex.h"

namespace qb::cloud {

// The service's figures for operators, rendered in the Prometheus text
// format: requests by endpoint and status, their latency, commit group
// sizes, store errors and retried transactions, and gauges read when
// scraped (open connections, database pool use).
// Thread contract: safe for concurrent use.
class Metrics {
 public:
  // `endpoint` is a route's fixed name (never text from the request).
  void CountRequest(std::string_view endpoint, int status, double seconds) EXCLUDES(mu_);
  // Transactions that shared one flush.
  void CountCommitGroup(size_t transactions) EXCLUDES(mu_);
  // A transaction that failed for another reason than a refusal.
  void CountStoreError() EXCLUDES(mu_);
  // A transaction run again after losing a conflict.
  void CountRetry() EXCLUDES(mu_);
  // A gauge read at every scrape; registered before serving.
  void AddGauge(std::string name, std::string help, std::function<double()> read) EXCLUDES(mu_);

  std::string Render() EXCLUDES(mu_);

 private:
  struct Histogram {
    std::vector<uint64_t> buckets;  // counts per upper bound, not cumulative
    double sum = 0;
    uint64_t count = 0;
  };
  struct Gauge {
    std::string name;
    std::string help;
    std::function<double()> read;
  };
  static void Observe(Histogram& h, const std::vector<double>& bounds, double value);
  static void RenderHistogram(std::string& out, std::string_view name, std::string_view labels,
                              const Histogram& h, const std::vector<double>& bounds);

  Mutex mu_;
  std::map<std::pair<std::string, int>, uint64_t> requests_ GUARDED_BY(mu_);
  std::map<std::string, Histogram, std::less<>> latency_ GUARDED_BY(mu_);
  Histogram commit_groups_ GUARDED_BY(mu_);
  uint64_t store_errors_ GUARDED_BY(mu_) = 0;
  uint64_t retries_ GUARDED_BY(mu_) = 0;
  std::vector<Gauge> gauges_ GUARDED_BY(mu_);
};

}  // namespace qb::cloud
