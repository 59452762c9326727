// Feeds arbitrary HTTP requests (method, target, headers, body) to the
// service's router in process, over an in-memory database and chunk store
// that already hold an account with a login session, so that requests with
// the token "fuzz-session" reach the handlers behind authentication.
//
// Input: a request line "METHOD TARGET", header lines "name: value", an
// empty line, then the body. An input that begins with "WIRE" and one byte
// is instead the bytes of a request as they arrive on a connection (any
// framing: chunked bodies, split heads, trailers), fed in pieces of that
// byte's size through the service's own parser with the limits its
// connections read with: the head checks decide before any body byte
// counts, and no request is read beyond the head limit plus its
// endpoint's body limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "cloud/credentials.h"
#include "cloud/request_head.h"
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

constexpr std::string_view kWire = "WIRE";

// Reads one request from `wire` as a connection does, `piece` bytes at a
// time; the answer, or nullopt when the bytes end before the request does.
std::optional<HttpResponse> ThroughParser(Service& service, std::string_view wire, size_t piece) {
  namespace http = boost::beast::http;
  RequestParser parser;
  PrepareParser(parser);
  std::string buffered;  // bytes arrived and not yet taken by the parser
  size_t taken = 0;
  std::optional<HttpRequest> head;
  HeadVerdict verdict;
  while (!parser.is_done()) {
    if (wire.empty()) return std::nullopt;
    const size_t n = std::min(piece, wire.size());
    buffered.append(wire.substr(0, n));
    wire.remove_prefix(n);
    while (!buffered.empty() && !parser.is_done()) {
      boost::beast::error_code ec;
      const size_t used = parser.put(boost::asio::buffer(buffered), ec);
      buffered.erase(0, used);
      taken += used;
      if (ec == http::error::need_more) {
        // A connection's buffer holds at most this much unparsed.
        if (buffered.size() >= kReadBufferBytes) return ErrorAnswer(413, "too_large");
        break;
      }
      if (ec) return ErrorAnswer(400, "bad_request");
      if (parser.is_header_done() && !head) {
        head = HeadOf(parser);
        verdict = JudgeHead(service, parser, *head);
        if (verdict.refusal) return verdict.refusal;
        Check(!parser.chunked(), "no chunked body is read");
        if (verdict.check_caller_first) {
          if (auto refusal = service.CheckCaller(*head, verdict.route, verdict.body_bytes)) return refusal;
        }
      }
      if (head) Check(taken <= kMaxHeaderBytes + verdict.body_bytes, "a request reads its head and body only");
    }
  }
  head->body = parser.release().body();
  Check(head->body.size() == verdict.body_bytes, "the body is as long as declared");
  return service.Handle(*head, verdict.route);
}

}  // namespace
}  // namespace qb::cloud

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qb::cloud;
  World world;
  MakeWorld(world);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  HttpResponse answer;
  if (input.starts_with(kWire) && input.size() > kWire.size()) {
    const size_t piece = std::max<size_t>(1, static_cast<uint8_t>(input[kWire.size()]));
    auto read = ThroughParser(*world.service, input.substr(kWire.size() + 1), piece);
    if (!read) return 0;
    answer = std::move(*read);
  } else {
    answer = world.service->Handle(ParseInput(input));
  }
  Check(answer.status >= 200 && answer.status < 600, "answer has an HTTP status");
  Check(answer.status != 500, "no internal error");
  if (answer.status >= 400) Check(answer.body.starts_with("{\"error\":\""), "errors are {\"error\": code}");
  return 0;
}
