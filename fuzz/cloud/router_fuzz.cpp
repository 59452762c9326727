// Feeds arbitrary HTTP requests (method, target, headers, body) to the
// service's router in process, over an in-memory database and chunk store
// that already hold an account with a login session, so that requests with
// the token "fuzz-session" reach the handlers behind authentication.
//
// Input: a request line "METHOD TARGET", header lines "name: value", an
// empty line, then the body.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "cloud/credentials.h"
#include "cloud/service.h"
#include "cloud/sqlite_store.h"

namespace qb::cloud {
namespace {

constexpr char kToken[] = "fuzz-session";

class MemoryChunks : public ChunkStore {
 public:
  Status Write(const std::string& account, const std::string& id, std::string_view bytes) override {
    std::lock_guard lock(mu_);
    chunks_[account + "/" + id] = std::string(bytes);
    return {};
  }
  Result<std::string> Read(const std::string& account, const std::string& id, int64_t) override {
    std::lock_guard lock(mu_);
    auto it = chunks_.find(account + "/" + id);
    if (it == chunks_.end()) return Fail("no chunk");
    return it->second;
  }
  Status Remove(const std::string& account, const std::string& id) override {
    std::lock_guard lock(mu_);
    chunks_.erase(account + "/" + id);
    return {};
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> chunks_;  // guarded by mu_
};

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

HttpRequest ParseInput(std::string_view in) {
  HttpRequest r;
  auto line = [&in]() {
    const size_t end = in.find('\n');
    std::string_view l = in.substr(0, end);
    in = end == std::string_view::npos ? std::string_view() : in.substr(end + 1);
    return l;
  };
  const std::string_view request_line = line();
  const size_t space = request_line.find(' ');
  r.method = std::string(request_line.substr(0, space));
  r.target = space == std::string_view::npos ? "/" : std::string(request_line.substr(space + 1));
  while (!in.empty()) {
    const std::string_view header = line();
    if (header.empty()) break;
    const size_t colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(header.substr(0, colon));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string_view value = header.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    r.headers.emplace(std::move(name), std::string(value));
  }
  r.body = std::string(in);
  return r;
}

struct World {
  std::unique_ptr<SqliteStore> store;
  MemoryChunks chunks;
  std::unique_ptr<Service> service;
};

// A fresh world per input keeps runs independent of each other.
void MakeWorld(World& w) {
  auto store = SqliteStore::Open(":memory:");
  Check(store.has_value(), "in-memory store opens");
  w.store = std::move(*store);
  Status seeded = w.store->Transact([](StoreTx& tx) -> Status {
    RETURN_IF_ERROR(tx.InsertAccount({"acct_fuzz", "fuzz@example.org", "", "", 1}));
    return tx.InsertSession({CredentialDigest(kToken), "acct_fuzz", "challenge", "", 1, INT64_MAX});
  }, Store::Durability::kFlushed);
  Check(seeded.has_value(), "seed account");
  w.service = std::make_unique<Service>(*w.store, w.chunks, nullptr, ServiceOptions{true, false});
}

}  // namespace
}  // namespace qb::cloud

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qb::cloud;
  World world;
  MakeWorld(world);
  const HttpRequest request = ParseInput(std::string_view(reinterpret_cast<const char*>(data), size));
  const HttpResponse answer = world.service->Handle(request);
  Check(answer.status >= 200 && answer.status < 600, "answer has an HTTP status");
  Check(answer.status != 500, "no internal error");
  if (answer.status >= 400) Check(answer.body.starts_with("{\"error\":\""), "errors are {\"error\": code}");
  return 0;
}
