// Arbitrary answer statuses and bodies through the answer handling of a
// JSON exchange into each record the client decodes. The first two bytes
// choose the status (0-599); the rest is the body. A failure is either a
// cloud error with a usable code or the unrecognised-answer message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/api.h"
#include "sync/messages.h"
#include "sync/wire.h"

namespace {

template <typename T>
void Check(int status, std::string_view body) {
  T out;
  const qb::Status result = qb::sync::HandleAnswer(status, body, [&out](qb::json::Value v) -> qb::Status {
    ASSIGN_OR_RETURN(out, T::FromJson(v));
    return {};
  });
  const bool success = status >= 200 && status <= 299;
  if (result) {
    if (!success) std::abort();
    return;
  }
  const qb::Error* cloud = result.error().FindCloud();
  if (success) {
    if (cloud != nullptr || result.error().text() != qb::sync::kUnrecognisedAnswer) std::abort();
    return;
  }
  if (cloud == nullptr || cloud->status() != status) std::abort();
  if (cloud->code().empty() || cloud->code().size() > qb::sync::kMaxErrorCode) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int status = (data[0] << 8 | data[1]) % 600;
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  Check<qb::sync::LoginState>(status, body);
  Check<qb::sync::VaultAnswer>(status, body);
  Check<qb::sync::DeviceList>(status, body);
  Check<qb::sync::OperationList>(status, body);
  Check<qb::sync::PairRequest>(status, body);
  return 0;
}
