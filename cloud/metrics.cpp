/*
 * Counts requests, latency, commit group sizes, store errors and retries under one mutex, and
 * renders them as metrics text. The counting methods feed histograms through Observe, which keeps
 * per-bucket counts. RenderHistogram turns them cumulative only when printing. Render copies the
 * registered gauges while locked and calls them after releasing the lock.
 */
#include "cloud/metrics.h"

#include <cstdio>

namespace qb::cloud {
namespace {

// Upper bounds in seconds, from 1 ms to 5 s. A slower request lands in no bucket but still counts
// toward sum and count.
const std::vector<double>& LatencyBounds() {
  static const std::vector<double> kBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                              0.1,   0.25,   0.5,   1,    2.5,   5};
  return kBounds;
}

const std::vector<double>& GroupBounds() {
  // Powers of two; a group of 100 transactions reaches only the +Inf line.
  static const std::vector<double> kBounds = {1, 2, 4, 8, 16, 32, 64};
  return kBounds;
}

std::string Number(double value) {
  char text[64];
  // %.17g keeps enough digits to read the double back exactly and drops trailing zeros, so 1
  // prints as "1" and 0.1 as "0.10000000000000001".
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

void Metrics::Observe(Histogram& h, const std::vector<double>& bounds, double value) {
  // A default Histogram has no buckets; they are sized on the first observation.
  if (h.buckets.empty()) h.buckets.assign(bounds.size(), 0);
  for (size_t i = 0; i < bounds.size(); ++i) {
    // Only the first bound not below the value is counted. For example, 0.003 s goes to the 0.005
    // bucket alone.
    if (value <= bounds[i]) {
      ++h.buckets[i];
      break;
    }
  }
  h.sum += value;
  ++h.count;
}

void Metrics::CountRequest(std::string_view endpoint, int status, double seconds) {
  MutexLock lock(mu_);
  // Keys are ordered by endpoint, then status, so the rendered lines come out sorted.
  ++requests_[{std::string(endpoint), status}];
  auto it = latency_.find(endpoint);
  // The transparent comparator lets a string_view find the entry; a string is built only for an
  // endpoint not seen before.
  if (it == latency_.end()) it = latency_.emplace(std::string(endpoint), Histogram{}).first;
  Observe(it->second, LatencyBounds(), seconds);
}

void Metrics::CountCommitGroup(size_t transactions) {
  MutexLock lock(mu_);
  Observe(commit_groups_, GroupBounds(), static_cast<double>(transactions));
}

void Metrics::CountStoreError() {
  MutexLock lock(mu_);
  ++store_errors_;
}

void Metrics::CountRetry() {
  MutexLock lock(mu_);
  ++retries_;
}

void Metrics::AddGauge(std::string name, std::string help, std::function<double()> read) {
  MutexLock lock(mu_);
  gauges_.push_back({std::move(name), std::move(help), std::move(read)});
}

void Metrics::RenderHistogram(std::string& out, std::string_view name, std::string_view labels, const Histogram& h,
                              const std::vector<double>& bounds) {
  // Lets the le label follow any given labels, separated by a comma.
  const std::string prefix = labels.empty() ? "" : std::string(labels) + ",";
  uint64_t cumulative = 0;
  for (size_t i = 0; i < bounds.size(); ++i) {
    // The running sum makes the stored counts cumulative. For example, buckets {2,0,3} print as 2,
    // 2, 5. A histogram never observed prints zeros.
    cumulative += h.buckets.empty() ? 0 : h.buckets[i];
    out += std::string(name) + "_bucket{" + prefix + "le=\"" + Number(bounds[i]) + "\"} " +
           std::to_string(cumulative) + "\n";
  }
  // The +Inf line uses the total count, which includes values above every bound.
  out += std::string(name) + "_bucket{" + prefix + "le=\"+Inf\"} " + std::to_string(h.count) + "\n";
  const std::string braces = labels.empty() ? "" : "{" + std::string(labels) + "}";
  out += std::string(name) + "_sum" + braces + " " + Number(h.sum) + "\n";
  out += std::string(name) + "_count" + braces + " " + std::to_string(h.count) + "\n";
}

std::string Metrics::Render() {
  std::vector<Gauge> gauges;
  std::string out;
  {
    MutexLock lock(mu_);
    out += "# HELP quenbrook_requests_total Requests answered, by endpoint and status.\n";
    out += "# TYPE quenbrook_requests_total counter\n";
    for (const auto& [key, count] : requests_) {
      out += "quenbrook_requests_total{endpoint=\"" + key.first + "\",status=\"" + std::to_string(key.second) +
             "\"} " + std::to_string(count) + "\n";
    }
    out += "# HELP quenbrook_request_seconds Time from a request's arrival at the service to its answer.\n";
    out += "# TYPE quenbrook_request_seconds histogram\n";
    for (const auto& [endpoint, h] : latency_) {
      RenderHistogram(out, "quenbrook_request_seconds", "endpoint=\"" + endpoint + "\"", h, LatencyBounds());
    }
    out += "# HELP quenbrook_commit_group_transactions Transactions committed together with one flush.\n";
    out += "# TYPE quenbrook_commit_group_transactions histogram\n";
    RenderHistogram(out, "quenbrook_commit_group_transactions", "", commit_groups_, GroupBounds());
    out += "# HELP quenbrook_store_errors_total Transactions that failed for another reason than a refusal.\n";
    out += "# TYPE quenbrook_store_errors_total counter\n";
    out += "quenbrook_store_errors_total " + std::to_string(store_errors_) + "\n";
    out += "# HELP quenbrook_store_retries_total Transactions run again after a conflict with a concurrent one.\n";
    out += "# TYPE quenbrook_store_retries_total counter\n";
    out += "quenbrook_store_retries_total " + std::to_string(retries_) + "\n";
    // The copy lets the gauges be read after the lock is released.
    gauges = gauges_;
  }
  // Read outside the lock: a gauge may take locks of its own.
  for (const Gauge& g : gauges) {
    out += "# HELP " + g.name + " " + g.help + "\n# TYPE " + g.name + " gauge\n";
    // Each gauge's read function runs once per Render call.
    out += g.name + " " + Number(g.read()) + "\n";
  }
  return out;
}

}  // namespace qb::cloud
