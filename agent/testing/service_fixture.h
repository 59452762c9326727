#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/service.h"
#include "agent/testing/memory_backend.h"
#include "base/context.h"

namespace qb::agent::testing {

// A service over an in-memory backend with a clock the test moves by hand.
class ServiceFixture : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1'700'000'000'000;

  // A valid credential, distinct for each n.
  static std::string Credential(int n) {
    std::string hex = "0123456789abcdef";
    std::string out(64, 'a');
    for (size_t i = 0; i < 8; ++i) out[i] = hex[static_cast<size_t>(n >> (4 * i)) & 15];
    return out;
  }

  Result<json::Value> CallAs(const std::string& credential, std::string_view tool,
                             const json::Value& args = json::Object{}) {
    return service_.Call(ctx_, credential, "test agent", tool, args);
  }

  // Arguments of a write with its request id.
  static json::Value WriteArgs(std::string request_id, std::string text = "hello") {
    return json::Object{{"requestId", std::move(request_id)}, {"text", std::move(text)}};
  }

  // The id of the only live pending connection.
  std::string OnlyPendingId() {
    auto view = service_.View();
    EXPECT_TRUE(view.has_value());
    if (!view || view->pending.size() != 1) {
      ADD_FAILURE() << "expected exactly one pending connection";
      return {};
    }
    return view->pending[0].id;
  }

  // Files a connection for the credential and approves it; returns the
  // grant's id.
  std::string Connect(const std::string& credential, bool write) {
    auto refused = CallAs(credential, "connect");
    EXPECT_FALSE(refused.has_value());
    const std::string id = OnlyPendingId();
    EXPECT_TRUE(service_.Approve(ctx_, id, write).has_value());
    return id;
  }

  int64_t now_ = kStart;
  MemoryBackend backend_;
  Service service_ = Service::New(backend_, [this] { return now_; });
  Context ctx_ = Context::Background();
};

// The error text of a failed result ("" when it succeeded).
template <typename T>
std::string ErrorOf(const Result<T>& r) {
  return r ? std::string() : r.error().text();
}

}  // namespace qb::agent::testing
