/*
 * Tests that shared errors match by identity through wrapping and not by text, that FindCloud
 * reaches a cloud error beneath two wraps, and that the propagation macros return the first
 * failure unchanged.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(ErrorTest, SharedValuesAreRecognisedByIdentityThroughWrapping) {
  const Error refusal = Error::Shared("capture_excluded");
  const Error lookalike = Error::Shared("capture_excluded");
  Error copy = refusal;
  EXPECT_TRUE(copy.Is(refusal));
  // A second Shared call with the same text has its own identity, so it does not match.
  EXPECT_FALSE(lookalike.Is(refusal));
  EXPECT_FALSE(Error::Msg("capture_excluded").Is(refusal));
  Error wrapped = refusal.Wrap("outer");
  EXPECT_EQ(wrapped.text(), "outer");
  EXPECT_TRUE(wrapped.Is(refusal));
}

TEST(ErrorTest, CloudErrorIsFoundByStatusAndCodeWhenWrapped) {
  Error cloud = Error::Cloud(409, "epoch_mismatch", "cloud refused");
  Error wrapped = cloud.Wrap("sync failed").Wrap("again");
  const Error* found = wrapped.FindCloud();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->status(), 409);
  EXPECT_EQ(found->code(), "epoch_mismatch");
  EXPECT_EQ(Error::Msg("x").FindCloud(), nullptr);
}

// Fails on odd input so the macros below have a failure to pass on.
Result<int> Half(int x) {
  if (x % 2 != 0) return Fail("odd");
  return x / 2;
}

Result<int> Quarter(int x) {
  ASSIGN_OR_RETURN(int half, Half(x));
  ASSIGN_OR_RETURN(int quarter, Half(half));
  return quarter;
}

TEST(ErrorTest, PropagationMacrosReturnTheFirstError) {
  EXPECT_EQ(Quarter(8).value(), 2);
  // Half(6) gives 3, then Half(3) fails, so Quarter returns that "odd" error without running
  // further.
  EXPECT_EQ(Quarter(6).error().text(), "odd");
  auto check = [](int x) -> Status {
    RETURN_IF_ERROR(Half(x));
    return {};
  };
  EXPECT_TRUE(check(2).has_value());
  EXPECT_FALSE(check(3).has_value());
}

}  // namespace
}  // namespace qb
