// The sign-in limits. They are kept per client address prefix and for all
// clients together, never per e-mail address: a limit per address would
// let anyone who knows an address lock its owner out.
#include "cloud/address_prefix.h"
#include "cloud/messages.h"
#include "cloud/service.h"

namespace qb::cloud {
namespace {

// Codes one address prefix may have sent per kAddressWindowMillis.
constexpr int64_t kCodesPerPrefix = 10;
constexpr std::string_view kFailureBucket = "sign-in-failures";
constexpr std::string_view kCodesBucket = "codes-sent";

}  // namespace

Status Service::LimitSignIn(Call& call) {
  RETURN_IF_ERROR(LimitPerAddress(call, "sign-in"));
  ASSIGN_OR_RETURN(int64_t failures,
                   call.tx.CountAttempts(std::string(kFailureBucket), call.now - kAddressWindowMillis));
  if (failures >= options_.sign_in_failures) return Fail(Refuse(429, codes::kTryLater));
  return {};
}

Status Service::CountSignInFailure(Call& call) { return call.tx.AddAttempt(std::string(kFailureBucket), call.now); }

Status Service::LimitCodes(Call& call) {
  const std::string prefix_bucket = "codes:" + AddressPrefix(call.request.client_address);
  ASSIGN_OR_RETURN(int64_t from_prefix, call.tx.CountAttempts(prefix_bucket, call.now - kAddressWindowMillis));
  ASSIGN_OR_RETURN(int64_t sent, call.tx.CountAttempts(std::string(kCodesBucket), call.now - kMailWindowMillis));
  if (from_prefix >= kCodesPerPrefix || sent >= options_.codes_per_hour) return Fail(Refuse(429, codes::kTryLater));
  RETURN_IF_ERROR(call.tx.AddAttempt(prefix_bucket, call.now));
  return call.tx.AddAttempt(std::string(kCodesBucket), call.now);
}

}  // namespace qb::cloud
